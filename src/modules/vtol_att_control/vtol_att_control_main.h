/*
 * Declares the work item that owns the message buffers for the whole phase logic: plain members
 * hold the latest inputs and the outputs, and the airframe object reaches them through pointer
 * getters rather than keeping copies here in step. The two virtual torque topics schedule Run(),
 * while the other topics have no callback and wait for the next cycle. The requested state sits in
 * _transition_command, apart from the phase the airframe reports, because a request and the phase
 * that results from it can differ for seconds.
 */
#pragma once
// vtol_att_control: between the multicopter and fixed-wing control chains and the allocator. Picks the
// flight phase through the airframe's VtolType, forms the one attitude setpoint, combines both chains'
// torque and thrust into the rotor (instance 0) and surface (instance 1) demands, runs the quad-chute.

#include "vtol_type.h"

#include <drivers/drv_hrt.h>
#include <kav_platform_common/kav_work_queue/WorkItem.hpp>
#include <kav_platform_common/module.h>
#include <lib/parameters/module_params.h>
#include <lib/perf/perf_counter.h>
#include <vidi/Publication.hpp>
#include <vidi/PublicationMulti.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/SubscriptionCallback.hpp>
#include <vidi/SubscriptionInterval.hpp>
#include <vidi/topics/action_request.h>
#include <vidi/topics/airspeed_validated.h>
#include <vidi/topics/home_position.h>
#include <vidi/topics/normalized_unsigned_setpoint.h>
#include <vidi/topics/parameter_update.h>
#include <vidi/topics/position_setpoint_triplet.h>
#include <vidi/topics/vehicle_air_data.h>
#include <vidi/topics/vehicle_command.h>
#include <vidi/topics/vehicle_command_ack.h>
#include <vidi/topics/vehicle_status.h>

class VtolAttitudeControl : public ModuleBase, public ModuleParams, public kav::WorkItem
{
public:
	VtolAttitudeControl();
	~VtolAttitudeControl() override;

	static Descriptor desc;
	static int task_spawn(int argc, char *argv[]);
	static int custom_command(int argc, char *argv[]);
	static int print_usage(const char *reason = nullptr);

	int print_status() override;
	void request_stop() override;
	kav::WorkItem *module_work_item() override { return this; }

	// For the type.
	bool is_fixed_wing_requested() const { return _transition_command == vtol_vehicle_status_s::VEHICLE_VTOL_STATE_FW; }
	// This is the state asked for, not the one reached: during a front transition it already reads
	// FW while the reported status is still the transition state.
	int get_transition_command() const { return _transition_command; }
	// Reading the flag does not clear it. Whoever acts on it has to call
	// reset_immediate_transition(), or the same request is seen again on the next cycle.
	bool get_immediate_transition() const { return _immediate_transition; }
	void reset_immediate_transition() { _immediate_transition = false; }
	float getAirDensity() const { return _air_density; }
	// NAN until a value has been stored, and comparisons such as less-than against NAN are false,
	// so check that it is finite before using it in a limit.
	float get_home_position_z() const { return _home_position_z; }
	float get_calibrated_airspeed() const { return _calibrated_airspeed; }
	void quadchute(QuadchuteReason reason);

	// These getters hand out writable pointers to members, so a write through them changes the
	// module's own message. The pointers are not null and stay valid for as long as the module
	// object exists, and must not be kept beyond that.
	vehicle_attitude_setpoint_s *get_att_sp() { return &_vehicle_attitude_sp; }
	vehicle_attitude_setpoint_s *get_mc_virtual_att_sp() { return &_mc_virtual_att_sp; }
	vehicle_attitude_setpoint_s *get_fw_virtual_att_sp() { return &_fw_virtual_att_sp; }
	vehicle_torque_setpoint_s *get_torque_setpoint_virtual_mc() { return &_vehicle_torque_setpoint_virtual_mc; }
	vehicle_torque_setpoint_s *get_torque_setpoint_virtual_fw() { return &_vehicle_torque_setpoint_virtual_fw; }
	vehicle_thrust_setpoint_s *get_thrust_setpoint_virtual_mc() { return &_vehicle_thrust_setpoint_virtual_mc; }
	vehicle_thrust_setpoint_s *get_thrust_setpoint_virtual_fw() { return &_vehicle_thrust_setpoint_virtual_fw; }
	// Thrust instance 0 carries two things: rotor lift on z and the pusher on x. Clearing the
	// whole message in forward flight would therefore stop the pusher as well.
	vehicle_torque_setpoint_s *get_torque_setpoint_0() { return &_torque_setpoint_0; }
	vehicle_torque_setpoint_s *get_torque_setpoint_1() { return &_torque_setpoint_1; }
	vehicle_thrust_setpoint_s *get_thrust_setpoint_0() { return &_thrust_setpoint_0; }
	vehicle_thrust_setpoint_s *get_thrust_setpoint_1() { return &_thrust_setpoint_1; }
	position_setpoint_triplet_s *get_pos_sp_triplet() { return &_pos_sp_triplet; }
	tecs_status_s *get_tecs_status() { return &_tecs_status; }
	vehicle_attitude_s *get_att() { return &_vehicle_attitude; }
	vehicle_control_mode_s *get_control_mode() { return &_vehicle_control_mode; }
	vehicle_land_detected_s *get_land_detected() { return &_land_detected; }
	vehicle_local_position_s *get_local_pos() { return &_local_pos; }
	vehicle_local_position_setpoint_s *get_local_pos_sp() { return &_local_pos_sp; }
	vehicle_status_s *get_vehicle_status() { return &_vehicle_status; }
	vtol_vehicle_status_s *get_vtol_vehicle_status() { return &_vtol_vehicle_status; }

	// Null until an airframe object has been created, so callers outside a running module have to
	// check it.
	VtolType *vtol_type() { return _vtol_type; }

private:
	void Run() override;

	// In forward flight a cycle must follow from the fixed-wing torque alone, in hover from the
	// multicopter torque alone. With both callbacks active each chain's message would schedule its
	// own cycle.
	void update_callbacks();
	void vehicle_status_poll();
	void action_request_poll();
	// Answers go only to external commands. Internal ones take effect or are refused without an
	// answer, and commands for another vehicle or component are ignored silently.
	void vehicle_cmd_poll();
	void publish_flaps_and_spoilers();

	// Only torque has a callback. A chain that publishes torque before thrust can have its new
	// torque paired with the thrust of its previous cycle.
	vIDI::SubscriptionCallbackWorkItem _vehicle_torque_setpoint_virtual_fw_sub{this, ORB_ID(vehicle_torque_setpoint_virtual_fw)};
	vIDI::SubscriptionCallbackWorkItem _vehicle_torque_setpoint_virtual_mc_sub{this, ORB_ID(vehicle_torque_setpoint_virtual_mc)};

	vIDI::Subscription _vehicle_thrust_setpoint_virtual_fw_sub{ORB_ID(vehicle_thrust_setpoint_virtual_fw)};
	vIDI::Subscription _vehicle_thrust_setpoint_virtual_mc_sub{ORB_ID(vehicle_thrust_setpoint_virtual_mc)};
	// The interval is in microseconds, so a parameter change is picked up at most once a second.
	vIDI::SubscriptionInterval _parameter_update_sub{ORB_ID(parameter_update), 1000000};
	vIDI::Subscription _action_request_sub{ORB_ID(action_request)};
	vIDI::Subscription _airspeed_validated_sub{ORB_ID(airspeed_validated)};
	vIDI::Subscription _fw_virtual_att_sp_sub{ORB_ID(fw_virtual_attitude_setpoint)};
	vIDI::Subscription _mc_virtual_att_sp_sub{ORB_ID(mc_virtual_attitude_setpoint)};
	vIDI::Subscription _home_position_sub{ORB_ID(home_position)};
	vIDI::Subscription _land_detected_sub{ORB_ID(vehicle_land_detected)};
	vIDI::Subscription _local_pos_sp_sub{ORB_ID(vehicle_local_position_setpoint)};
	vIDI::Subscription _local_pos_sub{ORB_ID(vehicle_local_position)};
	vIDI::Subscription _pos_sp_triplet_sub{ORB_ID(position_setpoint_triplet)};
	vIDI::Subscription _tecs_status_sub{ORB_ID(tecs_status)};
	vIDI::Subscription _vehicle_air_data_sub{ORB_ID(vehicle_air_data)};
	vIDI::Subscription _v_att_sub{ORB_ID(vehicle_attitude)};
	vIDI::Subscription _v_control_mode_sub{ORB_ID(vehicle_control_mode)};
	vIDI::Subscription _vehicle_cmd_sub{ORB_ID(vehicle_command)};
	vIDI::Subscription _vehicle_status_sub{ORB_ID(vehicle_status)};

	// advertised in this order so that the first of each is instance 0
	vIDI::PublicationMulti<vehicle_thrust_setpoint_s> _thrust_setpoint0_pub{ORB_ID(vehicle_thrust_setpoint)};
	vIDI::PublicationMulti<vehicle_thrust_setpoint_s> _thrust_setpoint1_pub{ORB_ID(vehicle_thrust_setpoint)};
	vIDI::PublicationMulti<vehicle_torque_setpoint_s> _torque_setpoint0_pub{ORB_ID(vehicle_torque_setpoint)};
	vIDI::PublicationMulti<vehicle_torque_setpoint_s> _torque_setpoint1_pub{ORB_ID(vehicle_torque_setpoint)};

	vIDI::Publication<vehicle_attitude_setpoint_s> _vehicle_attitude_sp_pub{ORB_ID(vehicle_attitude_setpoint)};
	vIDI::Publication<vtol_vehicle_status_s> _vtol_vehicle_status_pub{ORB_ID(vtol_vehicle_status)};
	vIDI::Publication<vehicle_command_ack_s> _vehicle_command_ack_pub{ORB_ID(vehicle_command_ack)};
	vIDI::Publication<normalized_unsigned_setpoint_s> _flaps_setpoint_pub{ORB_ID(flaps_setpoint)};
	vIDI::Publication<normalized_unsigned_setpoint_s> _spoilers_setpoint_pub{ORB_ID(spoilers_setpoint)};

	orb_advert_t _mavlink_log_pub{nullptr};

	vehicle_attitude_setpoint_s _vehicle_attitude_sp{};
	vehicle_attitude_setpoint_s _fw_virtual_att_sp{};
	vehicle_attitude_setpoint_s _mc_virtual_att_sp{};

	vehicle_torque_setpoint_s _vehicle_torque_setpoint_virtual_mc{};
	vehicle_torque_setpoint_s _vehicle_torque_setpoint_virtual_fw{};
	vehicle_thrust_setpoint_s _vehicle_thrust_setpoint_virtual_mc{};
	vehicle_thrust_setpoint_s _vehicle_thrust_setpoint_virtual_fw{};

	vehicle_torque_setpoint_s _torque_setpoint_0{};
	vehicle_torque_setpoint_s _torque_setpoint_1{};
	vehicle_thrust_setpoint_s _thrust_setpoint_0{};
	vehicle_thrust_setpoint_s _thrust_setpoint_1{};

	position_setpoint_triplet_s _pos_sp_triplet{};
	tecs_status_s _tecs_status{};
	vehicle_attitude_s _vehicle_attitude{};
	vehicle_control_mode_s _vehicle_control_mode{};
	vehicle_land_detected_s _land_detected{};
	vehicle_local_position_s _local_pos{};
	vehicle_local_position_setpoint_s _local_pos_sp{};
	vehicle_status_s _vehicle_status{};

	vtol_vehicle_status_s _vtol_vehicle_status{};
	// Kept beside the current status so that a change can be told from a repeat; an unchanged
	// status goes out only about once a second.
	vtol_vehicle_status_s _prev_published_vtol_vehicle_status{};

	float _home_position_z{NAN};
	// NAN stands for no usable airspeed, a case the front transition handles by elapsed time
	// instead.
	float _calibrated_airspeed{NAN};
	hrt_abstime _time_last_airspeed_update{0};
	// Starts at the standard sea-level density in kg/m3, so that a division or a scale by it gives
	// a sensible result before air data arrives.
	float _air_density{1.225f};

	// Starting at the hover state means no transition is pending after start.
	int _transition_command{vtol_vehicle_status_s::VEHICLE_VTOL_STATE_MC};
	bool _immediate_transition{false};
	uint8_t _nav_state_prev{0};

	VtolType *_vtol_type{nullptr};
	mode _previous_vtol_mode{mode::ROTARY_WING};
	bool _initialized{false};

	// Has no initialiser here, so the constructor must set it before the first cycle uses it.
	perf_counter_t _loop_perf;

	// A VT_TYPE with no matching airframe, such as 3 or -1, makes the start fail instead of
	// falling back to a default type.
	DEFINE_PARAMETERS(
		(ParamInt<kav::params::VT_TYPE>) _param_vt_type,
		(ParamFloat<kav::params::VT_SPOILER_MC_LD>) _param_vt_spoiler_mc_ld,
		(ParamBool<kav::params::FW_USE_AIRSPD>) _param_fw_use_airspd
	)
};
