/*
 * Holds the state behind that loop and declares the steps of a pass. Inputs arrive through the
 * subscriptions, the last samples are kept in member structs, and the outcome leaves through the
 * publications. The helper objects share state instead of passing messages: the check pass reads
 * the vehicle status through a reference and fills the failsafe flags that other members are
 * given. The order of the members is therefore part of the design, since C++ builds them from top
 * to bottom and later ones are handed earlier ones.
 */
#pragma once
// commander: the vehicle's state machine. One task owns the vehicle status and, every 10 ms, gathers
// its inputs, decides the navigation state, runs the checks, executes commands and publishes
// vehicle_status, actuator_armed and vehicle_control_mode.

#include "HealthAndArmingChecks/HealthAndArmingChecks.hpp"
#include "HomePosition.hpp"
#include "ModeManagement.hpp"
#include "MulticopterThrowLaunch.hpp"
#include "Safety.hpp"
#include "UserModeIntention.hpp"
#include "WorkerThread.hpp"
#include "arm_disarm_reason.h"
#include "failsafe/Failsafe.hpp"
#include "failure_detector/FailureDetector.hpp"

#include <drivers/drv_hrt.h>
#include <hysteresis/hysteresis.h>
#include <kav_platform_common/module.h>
#include <lib/parameters/module_params.h>
#include <lib/perf/perf_counter.h>
#include <vidi/Publication.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/SubscriptionInterval.hpp>
#include <vidi/SubscriptionMultiArray.hpp>
#include <vidi/topics/action_request.h>
#include <vidi/topics/actuator_armed.h>
#include <vidi/topics/actuator_test.h>
#include <vidi/topics/config_overrides.h>
#include <vidi/topics/cpuload.h>
#include <vidi/topics/iridiumsbd_status.h>
#include <vidi/topics/manual_control_setpoint.h>
#include <vidi/topics/mission_result.h>
#include <vidi/topics/offboard_control_mode.h>
#include <vidi/topics/parameter_update.h>
#include <vidi/topics/system_power.h>
#include <vidi/topics/telemetry_status.h>
#include <vidi/topics/vehicle_command.h>
#include <vidi/topics/vehicle_command_ack.h>
#include <vidi/topics/vehicle_control_mode.h>
#include <vidi/topics/vehicle_land_detected.h>
#include <vidi/topics/vehicle_status.h>
#include <vidi/topics/vtol_vehicle_status.h>

// The reference members are bound at construction and helpers are given this as their parameter
// parent, so an instance cannot be assigned to and has to stay at one address.
class Commander : public ModuleBase, public ModuleParams
{
public:
	// A failsafe and a null-ended check list other than the built-in ones may be given.
	explicit Commander(FailsafeBase *failsafe = nullptr, HealthAndArmingCheckBase *const *checks = nullptr);
	~Commander() override;

	static Descriptor desc;

	static int task_spawn(int argc, char *argv[]);
	static int custom_command(int argc, char *argv[]);
	static int print_usage(const char *reason = nullptr);
	static ModuleBase *instantiate(int argc, char *argv[]);

	void run() override;
	int print_status() override;

	// Writes the field only and publishes nothing itself; subscribers learn of it with the next
	// vehicle_status.
	void enable_hil() { _vehicle_status.hil_state = vehicle_status_s::HIL_STATE_ON; }

	TransitionResult arm(arm_disarm_reason_t calling_reason, bool run_preflight_checks = true);
	TransitionResult disarm(arm_disarm_reason_t calling_reason, bool forced = false);

	// Returns false when the command is addressed elsewhere.
	bool handle_command(const vehicle_command_s &cmd);
	void answer_command(const vehicle_command_s &cmd, uint8_t result);

	void printRejectMode(uint8_t nav_state);

	// These accessors return the live members, not snapshots, so a value read through them can
	// differ after the next pass. Status and home position are read-only for the caller, while the
	// checks and the mode intention can be changed through theirs.
	const vehicle_status_s &status() const { return _vehicle_status; }
	HealthAndArmingChecks &healthAndArmingChecks() { return _health_and_arming_checks; }
	UserModeIntention &userModeIntention() { return _user_mode_intention; }
	const HomePosition &homePosition() const { return _home_position; }

	// Publishes a command from this vehicle to itself (shell sub-commands).
	static bool send_vehicle_command(uint32_t cmd, float param1 = NAN, float param2 = NAN, float param3 = NAN,
					 float param4 = NAN, double param5 = static_cast<double>(NAN),
					 double param6 = static_cast<double>(NAN), float param7 = NAN);

private:
	void updateParameters();

	// The same comparison as Context::isArmed(), on the same struct, so the checks and the
	// commander agree on what armed means. A change to one has to be made in both.
	bool isArmed() const { return _vehicle_status.arming_state == vehicle_status_s::ARMING_STATE_ARMED; }
	// Answers from the stored land detector message, so it is only as recent as the last sample
	// copied in.
	bool isLanded() const { return _vehicle_land_detected.landed; }
	bool homeAutoDisabled() const { return _config_overrides.disable_auto_set_home; }

	void landDetectorUpdate();
	void safetyUpdate();
	void vtolStatusUpdate();
	void missionResultUpdate();

	bool handleModeIntentionAndFailsafe();
	void updateControlMode();

	void executeActionRequest(const action_request_s &action_request);
	bool getPrearmState() const;
	void handleAutoDisarm();

	void handleCommandsFromModeExecutors();
	void send_parachute_command();
	uint8_t handleCommandActuatorTest(const vehicle_command_s &cmd);
	uint8_t handleDoSetMode(const vehicle_command_s &cmd);
	// Handlers with an answer argument have two outputs, the returned result and the flag set
	// through the reference. startCalibration() takes the same reference, so a calibration handler
	// can pass its own flag through.
	uint8_t handleArmDisarmCommand(const vehicle_command_s &cmd, bool &answer);
	uint8_t handleCalibrationCommand(const vehicle_command_s &cmd, bool &answer);
	uint8_t handleStorageCommand(const vehicle_command_s &cmd, bool &answer);
	// The job is named by a WorkerThread::Request, which lets a long calibration run beside the 10
	// ms loop instead of blocking it.
	uint8_t startCalibration(const vehicle_command_s &cmd, WorkerThread::Request request, bool &answer);
	uint8_t handleRebootCommand(const vehicle_command_s &cmd);
	uint8_t handleSetHomeCommand(const vehicle_command_s &cmd);
	// Forcing is off by default, so a caller has to ask for it explicitly.
	uint8_t changeMode(const vehicle_command_s &cmd, uint8_t nav_state, bool force = false);

	void dataLinkCheck();
	void manualControlCheck();
	void offboardControlCheck();

	void checkWorkerThread();
	void updateTunes();
	void control_status_leds(bool changed, uint8_t battery_warning);

	// Static with a void pointer so that it fits a plain C callback; the object to act on has to
	// come in through arg.
	static void onFailsafeNotifyUser(void *arg);

	// Has to stay ahead of the health checks and the mode intention, whose initialisers below take
	// it.
	vehicle_status_s _vehicle_status{};
	Failsafe _failsafe_instance{this};
	// Bound once in the constructor, so the choice of failsafe cannot change at run time. One that
	// is passed in has to live as long as the commander.
	FailsafeBase &_failsafe;
	FailureDetector _failure_detector{this};
	// Its Context keeps a reference to _vehicle_status: a new arming state is seen by the next
	// pass without being handed over.
	HealthAndArmingChecks _health_and_arming_checks{this, _vehicle_status};
	MulticopterThrowLaunch _multicopter_throw_launch{this};
	Safety _safety{};
	WorkerThread _worker_thread{};
	// Takes the external checks object that lives inside _health_and_arming_checks, so it has to
	// be declared after it, and before _user_mode_intention, which gets its address.
	ModeManagement _mode_management{_health_and_arming_checks.externalChecks()};
	UserModeIntention _user_mode_intention{_vehicle_status, _health_and_arming_checks, &_mode_management};
	// A read-only view of the flags the checks write, not a copy. _home_position is given this
	// reference, so it has to be bound first.
	const failsafe_flags_s &_failsafe_flags{_health_and_arming_checks.failsafeFlags()};
	HomePosition _home_position{this, _failsafe_flags};
	config_overrides_s _config_overrides{};
	// the last command forwarded from the executor in charge, told apart from others with its component
	hrt_abstime _executor_command_forwarded_time{0};
	uint16_t _executor_command_component{0};

	// Both start at false and turn true only after their input has held for the set time, so a
	// short blip of the input does not count.
	systemlib::Hysteresis _auto_disarm_landed{false};
	systemlib::Hysteresis _auto_disarm_killed{false};

	actuator_armed_s _actuator_armed{};
	vehicle_control_mode_s _vehicle_control_mode{};

	// Times are in microseconds since boot, and 0 means no heartbeat so far. Test for 0 before
	// judging the age: 3 s after boot, now - 0 is 3 s, which would pass as a recent heartbeat
	// under a 10 s timeout.
	hrt_abstime _datalink_last_heartbeat_gcs{0};
	hrt_abstime _datalink_last_heartbeat_onboard_controller{0};
	hrt_abstime _datalink_last_heartbeat_parachute_system{0};
	hrt_abstime _datalink_last_heartbeat_open_drone_id_system{0};
	hrt_abstime _datalink_last_heartbeat_traffic_avoidance_system{0};
	hrt_abstime _high_latency_datalink_timestamp{0};
	hrt_abstime _high_latency_datalink_lost{0};
	hrt_abstime _high_latency_datalink_regained{0};

	hrt_abstime _boot_timestamp{0};
	hrt_abstime _last_disarmed_timestamp{0};
	hrt_abstime _last_health_and_arming_check{0};
	hrt_abstime _last_status_publication{0};
	hrt_abstime _last_print_mode_reject_time{0};
	hrt_abstime _overload_start{0};

	bool _arm_on_boot_requested{false};
	bool _arm_on_boot_done{false};
	bool _arm_auth_pending{false}; // an arming attempt waits for the authoriser's answer
	// Kept because the attempt outlives the arm() call that carried the reason; it means something
	// only while _arm_auth_pending is true.
	arm_disarm_reason_t _arm_auth_pending_reason{arm_disarm_reason_t::transition_to_standby};
	uint8_t _battery_warning{0};
	bool _failsafe_user_override_request{false};
	// The remote ID, parachute and traffic avoidance systems count as lost from the start, while
	// the onboard controller does not, so its absence is no loss before it has been seen.
	bool _open_drone_id_system_lost{true};
	bool _onboard_controller_lost{false};
	bool _parachute_system_lost{true};
	bool _traffic_avoidance_system_lost{true};
	bool _mode_switch_mapped{false};
	float _last_manual_throttle{-1.f};
	bool _arm_tune_played{false};
	bool _have_taken_off_since_arming{false};
	// Starts true so that the very first status counts as a change.
	bool _status_changed{true};
	bool _mission_in_progress{false};
	bool _overloaded{false};
	bool _high_latency_link_seen{false};

	vehicle_land_detected_s _vehicle_land_detected{};
	vtol_vehicle_status_s _vtol_vehicle_status{};
	mission_result_s _mission_result{};
	offboard_control_mode_s _offboard_control_mode{};

	vIDI::Subscription _action_request_sub{ORB_ID(action_request)};
	vIDI::Subscription _cpuload_sub{ORB_ID(cpuload)};
	vIDI::Subscription _iridiumsbd_status_sub{ORB_ID(iridiumsbd_status)};
	vIDI::Subscription _manual_control_setpoint_sub{ORB_ID(manual_control_setpoint)};
	vIDI::Subscription _system_power_sub{ORB_ID(system_power)};
	vIDI::Subscription _vehicle_command_sub{ORB_ID(vehicle_command)};
	// Commands from mode executors have their own topic, with the same message type as
	// vehicle_command, so the two sources can be told apart on arrival.
	vIDI::Subscription _vehicle_command_mode_executor_sub{ORB_ID(vehicle_command_mode_executor)};
	vIDI::Subscription _vehicle_land_detected_sub{ORB_ID(vehicle_land_detected)};
	vIDI::Subscription _vtol_vehicle_status_sub{ORB_ID(vtol_vehicle_status)};
	// Lets an update through at most once per second (1000000 us), so a burst of parameter writes
	// does not cause a reload for each one.
	vIDI::SubscriptionInterval _parameter_update_sub{ORB_ID(parameter_update), 1000000};
	// Each telemetry link publishes its own instance of the topic, so all instances have to be
	// looked through, not just the first.
	vIDI::SubscriptionMultiArray<telemetry_status_s> _telemetry_status_subs{ORB_ID::telemetry_status};
	vIDI::Subscription _mission_result_sub{ORB_ID(mission_result)};
	vIDI::Subscription _offboard_control_mode_sub{ORB_ID(offboard_control_mode)};

	vIDI::Publication<actuator_armed_s> _actuator_armed_pub{ORB_ID(actuator_armed)};
	vIDI::Publication<actuator_test_s> _actuator_test_pub{ORB_ID(actuator_test)};
	vIDI::Publication<vehicle_command_ack_s> _vehicle_command_ack_pub{ORB_ID(vehicle_command_ack)};
	// The commander also subscribes to this topic, so what it publishes here comes back to it
	// through _vehicle_command_sub.
	vIDI::Publication<vehicle_command_s> _vehicle_command_pub{ORB_ID(vehicle_command)};
	vIDI::Publication<vehicle_control_mode_s> _vehicle_control_mode_pub{ORB_ID(vehicle_control_mode)};
	vIDI::Publication<vehicle_status_s> _vehicle_status_pub{ORB_ID(vehicle_status)};

	orb_advert_t _mavlink_log_pub{nullptr};

	// The two counters have no initialiser here, so the constructor has to set them before they
	// are used.
	perf_counter_t _loop_perf;
	perf_counter_t _preflight_check_perf;

	// looked up by name; absent parameters leave the fields unchanged
	param_t _param_mav_type{PARAM_INVALID};
	param_t _param_rc_map_fltmode{PARAM_INVALID};
	param_t _param_mav_sys_id{PARAM_INVALID};
	param_t _param_mav_comp_id{PARAM_INVALID};

	// The macro defines these members and the function that reloads them, so it can appear only
	// once in the class. The values are cached: a changed parameter takes effect after the next
	// updateParams(), not at once.
	DEFINE_PARAMETERS(
		(ParamFloat<kav::params::COM_DISARM_LAND>) _param_com_disarm_land,
		(ParamFloat<kav::params::COM_DISARM_PRFLT>) _param_com_disarm_prflt,
		(ParamInt<kav::params::COM_DL_LOSS_T>) _param_com_dl_loss_t,
		(ParamInt<kav::params::COM_HLDL_LOSS_T>) _param_com_hldl_loss_t,
		(ParamBool<kav::params::COM_HOME_EN>) _param_com_home_en,
		(ParamBool<kav::params::COM_HOME_IN_AIR>) _param_com_home_in_air,
		(ParamBool<kav::params::COM_FORCE_SAFETY>) _param_com_force_safety,
		(ParamInt<kav::params::COM_PREARM_MODE>) _param_com_prearm_mode,
		(ParamInt<kav::params::COM_RC_OVERRIDE>) _param_com_rc_override,
		(ParamFloat<kav::params::COM_SPOOLUP_TIME>) _param_com_spoolup_time,
		(ParamInt<kav::params::COM_FLIGHT_UUID>) _param_com_flight_uuid,
		(ParamFloat<kav::params::COM_CPU_MAX>) _param_com_cpu_max,
		(ParamBool<kav::params::COM_ARM_ON_BOOT>) _param_com_arm_on_boot,
		(ParamInt<kav::params::COM_ARM_TRAFF>) _param_com_arm_traff
	)
};
