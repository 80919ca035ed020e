/*
 * Keeps the state of the navigation task: topic data is held in members, operator commands and the
 * active mode work on it, and setpoints, mission result and fence result leave through the
 * publications. The modes are members of the class, and one pointer selects the active one. Modes
 * and command handlers share three triplets: the one being flown, and two that hold a reposition
 * or takeoff target apart from it. The "updated" setters only raise flags, so editing shared data
 * and publishing it are separate steps.
 */
#pragma once
// navigator: turns the navigation state, the stored mission, operator commands and the geofence into
// the position setpoint triplet, through one mode object per navigation mode.

#include "course.h"
#include "precland.h"
#include "geofence.h"
#include "geofence_breach_avoidance.h"
#include "land.h"
#include "loiter.h"
#include "mission.h"
#include "rtl.h"
#include "takeoff.h"

#include <drivers/drv_hrt.h>
#include <lib/adsb/AdsbConflict.h>
#include <kav_platform_common/atomic.h>
#include <kav_platform_common/module.h>
#include <lib/parameters/module_params.h>
#include <lib/perf/perf_counter.h>
#include <vidi/Publication.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/SubscriptionInterval.hpp>
#include <vidi/topics/distance_sensor_mode_change_request.h>
#include <vidi/topics/geofence_result.h>
#include <vidi/topics/home_position.h>
#include <vidi/topics/mission.h>
#include <vidi/topics/mission_result.h>
#include <vidi/topics/mode_completed.h>
#include <vidi/topics/navigator_status.h>
#include <vidi/topics/parameter_update.h>
#include <vidi/topics/position_controller_landing_status.h>
#include <vidi/topics/position_controller_status.h>
#include <vidi/topics/position_setpoint_triplet.h>
#include <vidi/topics/sensor_gps.h>
#include <vidi/topics/telemetry_status.h>
#include <vidi/topics/transponder_report.h>
#include <vidi/topics/vehicle_command.h>
#include <vidi/topics/vehicle_command_ack.h>
#include <vidi/topics/vehicle_global_position.h>
#include <vidi/topics/vehicle_land_detected.h>
#include <vidi/topics/vehicle_local_position.h>
#include <vidi/topics/vehicle_roi.h>
#include <vidi/topics/vehicle_status.h>

class Navigator : public ModuleBase, public ModuleParams
{
public:
	Navigator();
	~Navigator() override;

	static Descriptor desc;
	static int task_spawn(int argc, char *argv[]);
	static ModuleBase *instantiate(int argc, char *argv[]);
	static int custom_command(int argc, char *argv[]);
	static int print_usage(const char *reason = nullptr);

	void run() override;
	int print_status() override;

	// One cycle without waiting for the inputs (the task's loop; tests drive it directly).
	void cycle();
	// Asks the task to import the fence file in its next cycle.
	void requestFenceFile() { _fence_file_requested.store(true); }
	// Asks the task to publish the fake traffic reports in its next cycle.
	void requestFakeTraffic() { _fake_traffic_requested.store(true); }

	// Inputs and shared state for the modes.
	position_setpoint_triplet_s *get_position_setpoint_triplet() { return &_pos_sp_triplet; }
	// Target left by a reposition, altitude or orbit command, or by the hold action of the
	// geofence. It is kept apart from the flown triplet, so a command can fill it while the
	// current setpoint stays untouched; the valid flag of its current setpoint tells whether a
	// target is there.
	position_setpoint_triplet_s *get_reposition_triplet() { return &_reposition_triplet; }
	position_setpoint_triplet_s *get_takeoff_triplet() { return &_takeoff_triplet; }
	mission_result_s *get_mission_result() { return &_mission_result; }
	const vehicle_global_position_s *get_global_position() const { return &_global_pos; }
	const vehicle_local_position_s *get_local_position() const { return &_local_pos; }
	const vehicle_land_detected_s *get_land_detected() const { return &_land_detected; }
	PrecLand *get_precland() { return &_precland; }
	const vehicle_status_s *get_vstatus() const { return &_vstatus; }
	const home_position_s *get_home_position() const { return &_home_pos; }
	// A mutable reference: a change made through it reaches the topic only with
	// publish_vehicle_roi().
	vehicle_roi_s &get_vroi() { return _vroi; }
	Geofence &get_geofence() { return _geofence; }
	GeofenceBreachAvoidance &get_breach_avoidance() { return _gf_breach_avoidance; }
	Mission &get_mission() { return _mission; }
	RTL &get_rtl() { return _rtl; }

	// Call this after editing the triplet through its pointer, since the edit itself leaves no
	// sign that there is something new to publish.
	void set_position_setpoint_triplet_updated() { _pos_sp_triplet_updated = true; }
	void set_mission_result_updated() { _mission_result_updated = true; }

	// A zero timestamp means that no home has arrived yet, because _home_pos starts zeroed.
	// Altitude and horizontal position are judged separately: the height limit of the fence needs
	// only the altitude, the distance limit needs both.
	bool home_alt_valid() const { return _home_pos.timestamp > 0 && _home_pos.valid_alt; }
	bool home_global_position_valid() const { return home_alt_valid() && _home_pos.valid_hpos; }
	bool is_rotary_wing() const { return _vstatus.vehicle_type == vehicle_status_s::VEHICLE_TYPE_ROTARY_WING; }
	bool is_fixed_wing() const { return _vstatus.vehicle_type == vehicle_status_s::VEHICLE_TYPE_FIXED_WING; }
	bool is_rover() const { return _vstatus.vehicle_type == vehicle_status_s::VEHICLE_TYPE_ROVER; }
	bool is_armed() const { return _vstatus.arming_state == vehicle_status_s::ARMING_STATE_ARMED; }
	bool force_vtol() const;

	float get_default_acceptance_radius() const { return _param_nav_acc_rad.get(); }
	float get_acceptance_radius();
	float get_altitude_acceptance_radius();
	// Signed: a negative value means counter-clockwise. With -80 the command handlers set a radius
	// of 80 and the counter-clockwise flag, so take fabsf() before using it as a length.
	float get_loiter_radius() const { return _param_nav_loiter_rad.get(); }
	float get_cruising_speed() const { return _cruising_speed_current_mode; }
	// A value of -1 stands for no speed override, so calling this without an argument does the
	// same as reset_cruising_speed().
	void set_cruising_speed(float speed = -1.f) { _cruising_speed_current_mode = speed; }
	float get_cruising_throttle() const;
	void reset_cruising_speed() { _cruising_speed_current_mode = -1.f; }
	// NAN marks the absence of a throttle override. Zero would not do, as it is a throttle value
	// in its own right.
	void reset_mission_throttle() { _mission_throttle = NAN; }
	float get_takeoff_min_alt() const { return _param_mis_takeoff_alt.get(); }
	float get_yaw_acceptance_error() const { return _param_mis_yaw_err.get(); }
	float get_yaw_timeout() const { return _param_mis_yaw_tmt.get(); }
	float get_min_loiter_alt() const { return _param_nav_min_ltr_alt.get(); }
	float get_min_ground_distance() const { return _param_nav_min_gnd_dist.get(); }
	// The conversion cuts off the fraction: 30.9 becomes 30.
	int get_land_abort_alt() const { return int(_param_mis_lnd_abrt_alt.get()); }
	float get_vtol_back_trans_deceleration() const { return _param_back_trans_dec_mss; }
	const PositionYawSetpoint &get_last_pos_with_gcs_heartbeat() const { return _last_pos_with_gcs_heartbeat; }

	void reset_position_setpoint(position_setpoint_s &sp);
	void reset_triplets();
	void reset_reposition_triplet() { reset_triplet(_reposition_triplet); }
	// Writes its result through both references and returns nothing, so the caller can pass the
	// fields of a setpoint directly.
	void preproject_stop_point(double &lat, double &lon);

	// Takes the command by non-const reference, so a caller should not count on getting its struct
	// back unchanged. The navigator subscribes to the same topic, so what is sent here can also
	// come back to handle_vehicle_command().
	void publish_vehicle_command(vehicle_command_s &vcmd);
	void publish_vehicle_command_ack(const vehicle_command_s &cmd, uint8_t result);
	void publish_vehicle_roi();
	void publish_navigator_mission_item();
	void mode_completed(uint8_t nav_state, uint8_t result = mode_completed_s::RESULT_SUCCESS);

	void disable_camera_trigger();
	void stop_capturing_images();
	void acquire_gimbal_control();
	void release_gimbal_control();
	void set_gimbal_neutral();
	void activate_set_gimbal_neutral_timer(hrt_abstime t);

	void set_mission_failure_heading_timeout();
	// The vehicle cannot hold its target above ground (limit of the distance sensor or flow).
	void trigger_hagl_failsafe(uint8_t nav_state);
	void sendWarningDescentStoppedDueToTerrain();
	bool abort_landing();
	// The command handlers ask this before they write to the reposition triplet, so a refused
	// target leaves the earlier one as it was.
	bool geofence_allows_position(const vehicle_global_position_s &pos);

	orb_advert_t *mavlink_log_pub() { return &_mavlink_log_pub; }

private:
	void params_update();
	void handle_vehicle_command(const vehicle_command_s &cmd);
	void handle_reposition(const vehicle_command_s &cmd);
	void handle_change_altitude(const vehicle_command_s &cmd);
	void handle_orbit(const vehicle_command_s &cmd);
	// Last step of the handlers that fill the reposition triplet: it marks the target valid, so
	// the other fields have to be written first.
	void stamp_reposition();
	void setToCurrentPosition(position_setpoint_s &sp);
	// With the hold action a breach also fills the reposition triplet; the other actions leave it
	// alone and only report the result.
	void geofence_breach_check();
	void publish_navigator_status();
	void publish_distance_sensor_mode_request();
	void reset_triplet(position_setpoint_triplet_s &triplet);
	void update_inputs();
	void check_traffic();
	void take_traffic_conflict_action();
	void run_fake_traffic();

	vIDI::Subscription _local_pos_sub{ORB_ID(vehicle_local_position)};
	vIDI::Subscription _vstatus_sub{ORB_ID(vehicle_status)};
	vIDI::Subscription _mission_sub{ORB_ID(mission)};
	vIDI::Subscription _global_pos_sub{ORB_ID(vehicle_global_position)};
	vIDI::Subscription _gps_pos_sub{ORB_ID(vehicle_gps_position)};
	vIDI::Subscription _home_pos_sub{ORB_ID(home_position)};
	vIDI::Subscription _land_detected_sub{ORB_ID(vehicle_land_detected)};
	vIDI::Subscription _pos_ctrl_landing_status_sub{ORB_ID(position_controller_landing_status)};
	vIDI::Subscription _position_controller_status_sub{ORB_ID(position_controller_status)};
	vIDI::Subscription _vehicle_command_sub{ORB_ID(vehicle_command)};
	vIDI::Subscription _traffic_sub{ORB_ID(transponder_report)};
	// The interval is in microseconds, so parameter changes are taken at most once a second. A
	// test or caller that changes a parameter has to let that time pass before it relies on the
	// new value.
	vIDI::SubscriptionInterval _parameter_update_sub{ORB_ID(parameter_update), 1000000};
	// The instances are written out by hand, 0 to 9. The list has to follow
	// ORB_MULTI_MAX_INSTANCES: with a smaller constant the ten initialisers no longer compile.
	vIDI::Subscription _telemetry_status_subs[ORB_MULTI_MAX_INSTANCES] {
		{ORB_ID(telemetry_status), 0}, {ORB_ID(telemetry_status), 1}, {ORB_ID(telemetry_status), 2},
		{ORB_ID(telemetry_status), 3}, {ORB_ID(telemetry_status), 4}, {ORB_ID(telemetry_status), 5},
		{ORB_ID(telemetry_status), 6}, {ORB_ID(telemetry_status), 7}, {ORB_ID(telemetry_status), 8},
		{ORB_ID(telemetry_status), 9}};

	vIDI::Publication<position_setpoint_triplet_s> _pos_sp_triplet_pub{ORB_ID(position_setpoint_triplet)};
	vIDI::Publication<mission_result_s> _mission_result_pub{ORB_ID(mission_result)};
	vIDI::Publication<navigator_status_s> _navigator_status_pub{ORB_ID(navigator_status)};
	vIDI::Publication<geofence_result_s> _geofence_result_pub{ORB_ID(geofence_result)};
	vIDI::Publication<vehicle_roi_s> _vehicle_roi_pub{ORB_ID(vehicle_roi)};
	vIDI::Publication<vehicle_command_s> _vehicle_cmd_pub{ORB_ID(vehicle_command)};
	vIDI::Publication<vehicle_command_ack_s> _vehicle_cmd_ack_pub{ORB_ID(vehicle_command_ack)};
	vIDI::Publication<mode_completed_s> _mode_completed_pub{ORB_ID(mode_completed)};
	vIDI::Publication<distance_sensor_mode_change_request_s> _distance_sensor_mode_pub{
		ORB_ID(distance_sensor_mode_change_request)};
	orb_advert_t _mavlink_log_pub{nullptr};

	home_position_s _home_pos{};
	vehicle_global_position_s _global_pos{};
	sensor_gps_s _gps_pos{};
	vehicle_land_detected_s _land_detected{};
	vehicle_local_position_s _local_pos{};
	vehicle_status_s _vstatus{};
	mission_result_s _mission_result{};
	geofence_result_s _geofence_result{};
	navigator_status_s _navigator_status{};
	position_controller_status_s _position_controller_status{};
	position_controller_landing_status_s _landing_status{};
	bool _global_pos_received{false};
	uint32_t _geofence_result_mission_geofence_id{0};

	position_setpoint_triplet_s _pos_sp_triplet{};
	position_setpoint_triplet_s _reposition_triplet{};
	position_setpoint_triplet_s _takeoff_triplet{};
	vehicle_roi_s _vroi{};
	perf_counter_t _loop_perf;

	// Members are constructed in the order of their declaration, so the modes come to life before
	// the geofence and the flags further down. A mode's constructor must not use those through the
	// navigator.
	Mission _mission;
	Loiter _loiter;
	Takeoff _takeoff;
	Land _land;
	RTL _rtl;
	Course _course;
	PrecLand _precland;
	// Points at one of the mode members above and owns nothing. It is null until a mode is chosen.
	// The command handlers compare it with &_loiter or &_course to learn which mode is running.
	NavigatorMode *_navigation_mode{nullptr};
	static constexpr int kModeCount = 7;
	// Has no initialiser, so its entries are indeterminate until they are assigned. A new mode
	// needs a member above, a higher kModeCount and an entry here.
	NavigatorMode *_navigation_mode_array[kModeCount];

	Geofence _geofence;
	GeofenceBreachAvoidance _gf_breach_avoidance;
	hrt_abstime _last_geofence_check{0};
	bool _geofence_reposition_sent{false};
	// Zero means that no hold after a breach is running. While one runs, a triggered fence flag
	// stays set even if the vehicle is back inside; stamp_reposition() clears the time for a new
	// operator target.
	hrt_abstime _time_loitering_after_gf_breach{0};
	// Atomic because the request can come from another thread than the loop. It carries one bit,
	// so two requests before the next cycle count as one.
	kav::atomic_bool _fence_file_requested{false};
	kav::atomic_bool _fake_traffic_requested{false};
	AdsbConflict _adsb_conflict;

	bool _pos_sp_triplet_updated{false};
	bool _pos_sp_triplet_published_invalid_once{false};
	bool _mission_result_updated{false};
	hrt_abstime _last_navigator_status_publication{0};
	// Starts at 255 and not at 0, so it differs from the nav_state of a zeroed _vstatus and a
	// first comparison of the two sees a change.
	uint8_t _last_published_nav_state{255};
	uint8_t _last_published_failure{0};
	hrt_abstime _last_descend_transition_text{0};
	// Time of the last reposition, altitude or orbit command. The handlers set it before their
	// fence check, so a refused command counts too; an altitude change in course mode does not.
	hrt_abstime _wait_for_vehicle_status_timestamp{0};
	int8_t _distance_sensor_mode{-1};

	float _cruising_speed_current_mode{-1.f};
	float _mission_throttle{NAN};
	bool _is_capturing_images{false};
	// NAN coordinates mean that no position has been stored yet; test them with isfinite() before
	// use.
	PositionYawSetpoint _last_pos_with_gcs_heartbeat{(double)NAN, (double)NAN, NAN, NAN};
	// The largest possible time, which the clock does not reach, so the neutral command stays off
	// until a real time is stored.
	hrt_abstime _gimbal_neutral_activation_time{UINT64_MAX};

	param_t _handle_back_trans_dec_mss{PARAM_INVALID};
	param_t _handle_mpc_jerk_auto{PARAM_INVALID};
	param_t _handle_mpc_acc_hor{PARAM_INVALID};
	// The three values below are what the code works with until a parameter read replaces them.
	float _param_back_trans_dec_mss{0.f};
	float _param_mpc_jerk_auto{4.f};
	float _param_mpc_acc_hor{3.f};

	// These members are cached copies. A getter above can return the old value for up to about a
	// second after a parameter was changed.
	DEFINE_PARAMETERS(
		(ParamFloat<kav::params::NAV_LOITER_RAD>) _param_nav_loiter_rad,
		(ParamFloat<kav::params::NAV_ACC_RAD>) _param_nav_acc_rad,
		(ParamFloat<kav::params::NAV_FW_ALT_RAD>) _param_nav_fw_alt_rad,
		(ParamFloat<kav::params::NAV_FW_ALTL_RAD>) _param_nav_fw_altl_rad,
		(ParamFloat<kav::params::NAV_MC_ALT_RAD>) _param_nav_mc_alt_rad,
		(ParamInt<kav::params::NAV_FORCE_VT>) _param_nav_force_vt,
		(ParamFloat<kav::params::NAV_MIN_LTR_ALT>) _param_nav_min_ltr_alt,
		(ParamFloat<kav::params::NAV_MIN_GND_DIST>) _param_nav_min_gnd_dist,
		(ParamFloat<kav::params::MIS_TAKEOFF_ALT>) _param_mis_takeoff_alt,
		(ParamFloat<kav::params::MIS_YAW_TMT>) _param_mis_yaw_tmt,
		(ParamFloat<kav::params::MIS_YAW_ERR>) _param_mis_yaw_err,
		(ParamFloat<kav::params::MIS_LND_ABRT_ALT>) _param_mis_lnd_abrt_alt,
		(ParamFloat<kav::params::MIS_COMMAND_TOUT>) _param_mis_command_tout,
		(ParamInt<kav::params::NAV_TRAFF_AVOID>) _param_nav_traff_avoid,
		(ParamFloat<kav::params::NAV_TRAFF_A_HOR>) _param_nav_traff_a_hor,
		(ParamFloat<kav::params::NAV_TRAFF_A_VER>) _param_nav_traff_a_ver,
		(ParamInt<kav::params::NAV_TRAFF_COLL_T>) _param_nav_traff_coll_t
	)
};
