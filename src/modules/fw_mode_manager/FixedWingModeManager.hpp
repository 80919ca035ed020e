#pragma once
// fw_mode_manager: the outer loop of fixed-wing flight. Chooses the position-control mode from the
// commander's state and the navigator's (or offboard) setpoints, runs it, and publishes the lateral and
// longitudinal setpoints and the controller configurations for fw_lat_lon_control.

#include "launchdetection/LaunchDetector.hpp"
#include "runway_takeoff/RunwayTakeoff.hpp"

#include <controller_module.hpp>
#include <drivers/drv_hrt.h>
#include <lib/fw_controller_configuration/CombinedControllerConfigurationHandler.hpp>
#include <lib/fw_wind/FixedWingWind.hpp>
#include <lib/geo/map_projection.h>
#include <lib/npfg/DirectionalGuidance.hpp>
#include <lib/parameters/module_params.h>
#include <lib/stick_input/Sticks.hpp>
#include <matrix/math.hpp>
#include <vidi/Publication.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/SubscriptionCallback.hpp>
#include <vidi/topics/airspeed_validated.h>
#include <vidi/topics/fixed_wing_lateral_guidance_status.h>
#include <vidi/topics/fixed_wing_runway_control.h>
#include <vidi/topics/fixed_wing_lateral_setpoint.h>
#include <vidi/topics/fixed_wing_longitudinal_setpoint.h>
#include <vidi/topics/landing_gear.h>
#include <vidi/topics/launch_detection_status.h>
#include <vidi/topics/normalized_unsigned_setpoint.h>
#include <vidi/topics/orbit_status.h>
#include <vidi/topics/position_controller_landing_status.h>
#include <vidi/topics/position_setpoint_triplet.h>
#include <vidi/topics/trajectory_setpoint.h>
#include <vidi/topics/vehicle_angular_velocity.h>
#include <vidi/topics/vehicle_attitude.h>
#include <vidi/topics/vehicle_attitude_setpoint.h>
#include <vidi/topics/vehicle_command.h>
#include <vidi/topics/vehicle_control_mode.h>
#include <vidi/topics/vehicle_global_position.h>
#include <vidi/topics/vehicle_land_detected.h>
#include <vidi/topics/vehicle_local_position.h>
#include <vidi/topics/vehicle_local_position_setpoint.h>
#include <vidi/topics/vehicle_status.h>

#include <float.h>

enum FW_POSCTRL_MODE : uint8_t {
	FW_POSCTRL_MODE_AUTO = 0,
	FW_POSCTRL_MODE_AUTO_ALTITUDE,
	FW_POSCTRL_MODE_AUTO_CLIMBRATE,
	FW_POSCTRL_MODE_AUTO_TAKEOFF,
	FW_POSCTRL_MODE_AUTO_TAKEOFF_NO_NAV,
	FW_POSCTRL_MODE_AUTO_LANDING_STRAIGHT,
	FW_POSCTRL_MODE_AUTO_LANDING_CIRCULAR,
	FW_POSCTRL_MODE_AUTO_PATH,
	FW_POSCTRL_MODE_MANUAL_POSITION,
	FW_POSCTRL_MODE_MANUAL_ALTITUDE,
	FW_POSCTRL_MODE_TRANSITION_TO_HOVER_LINE_FOLLOW,
	FW_POSCTRL_MODE_TRANSITION_TO_HOVER_HEADING_HOLD,
	FW_POSCTRL_MODE_OTHER
};

// Signed radius of the path curvature of a horizontal velocity and acceleration: positive for a
// clockwise (right) turn, NaN without a normal acceleration.
float fw_offboard_loiter_radius(const matrix::Vector2f &velocity, const matrix::Vector2f &acceleration);

// The manual height-rate setpoint (m/s up) from the height-rate stick (forward positive descends).
float fw_manual_height_rate(float stick, float climb_rate, float sink_rate);

// The altitude along a leg from the previous to the current setpoint (R: the acceptance around the
// current one, d_min: the closest approach to it so far).
float fw_leg_altitude(float alt_prev, float alt_curr, float d_leg, float d_min, float radius);

// The largest bank angle (rad) that keeps the wing tip off the ground: 2 h / span with h the wing's
// height above the ground (altitudes in m), at most roll_limit; roll_limit when an altitude is not
// finite, 0 for a negative span.
float fw_max_roll_near_ground(float altitude, float ground_altitude, float wing_height, float wing_span,
			      float roll_limit);

// The straight approach: the vector from the land point to the entrance (m, local) and the entrance's
// height above the land point. The entrance moves back along its line until the slope is no steeper
// than max_angle (rad); an entrance over the land point lies along yaw.
struct FwLandingApproach {
	matrix::Vector2f offset;
	float rel_alt;
};
FwLandingApproach fw_landing_approach(const matrix::Vector2f &entrance, float entrance_height,
				      const matrix::Vector2f &land_point, float max_angle, float yaw);

// Height on the glide slope above the touchdown point at along_track m along the approach (negative
// before the touchdown point), at most the entrance's height.
float fw_glide_slope_height(float along_track, float entrance_rel_alt, float approach_length);

// Height above the terrain at which the flare starts: what the sink rate vz (m/s down) covers in the
// flare time, at least min_height.
float fw_flare_height(float vz, float flare_time, float min_height);

// The lateral touchdown offset (m) after dt s of the yaw stick, without its 0.15 deadzone, at 4 m/s at
// full deflection, within +-max_offset.
float fw_nudged_touchdown_offset(float offset, float yaw_stick, float dt, float max_offset);

struct FwFlareStates {
	bool flaring;
	hrt_abstime start_time;
	float initial_height_rate_setpoint;   // m/s, up
	float initial_pitch;                  // rad
	float initial_throttle;
};

struct FwFlareParameters {
	float time;             // s
	float sink_rate;        // m/s at the end of the flare
	float pitch_min;        // rad at the end
	float pitch_max;        // rad at the end
	float touchdown_time;   // s after the flare start, not positive: off
	float runway_pitch;     // rad, after the touchdown
	float idle_throttle;
};

struct FwFlareSetpoints {
	float height_rate;
	float pitch_min;
	float pitch_max;
	float throttle_max;
};

// The flare's setpoints seconds after its start: blended from the values at its start to its targets
// with the square root of the elapsed share of the flare time.
FwFlareSetpoints fw_flare_blend(const FwFlareStates &flare, float seconds, const FwFlareParameters &p);

// The landing abort status a request leaves stored (values above the known ones as
// UNKNOWN_ABORT_CRITERION); false when it is ignored: while flaring only the operator aborts.
bool fw_landing_abort_next(uint8_t requested, bool flaring, uint8_t &next);

class FixedWingModeManager : public controller_module::Controller<FixedWingModeManager>
{
public:
	static constexpr const char *kModuleName = "fw_mode_manager";

	explicit FixedWingModeManager(bool vtol = false);

	static int print_usage(const char *reason = nullptr)
	{
		return controller_module::print_usage(reason, kModuleName, "controller", false);
	}

	struct Guidance {
		float course;
		float lateral_accel_ff;
	};

private:
	friend Controller;

	void Run() override;
	void parameters_updated() { parameters_update(); }
	vIDI::SubscriptionCallbackWorkItem &callback_subscription() { return _local_pos_sub; }

	void parameters_update();
	void updateSetpoints(hrt_abstime now);
	void airspeed_poll(hrt_abstime now);
	void manual_control_setpoint_poll();
	void vehicle_attitude_poll();
	void vehicle_command_poll();
	void vehicle_control_mode_poll();
	bool addressedHere(const vehicle_command_s &command) const;
	void set_control_mode_current(hrt_abstime now);
	uint8_t handle_setpoint_type(const position_setpoint_s &current, const position_setpoint_s &next);
	bool inBacktransition() const
	{
		return _vehicle_status.in_transition_mode && !_vehicle_status.in_transition_to_fw;
	}

	// Publishing.
	void publishLateral(hrt_abstime now, float course, float airspeed_direction, float lateral_accel);
	void publishLongitudinal(hrt_abstime now, float altitude, float height_rate, float airspeed, float pitch,
				 float throttle);
	void publishLocalPositionSetpoint();
	void publishOrbitStatus(const position_setpoint_s &sp);
	void publish_lateral_guidance_status(hrt_abstime now);
	void setGliding(const position_setpoint_s &sp);
	static float cruisingSpeed(const position_setpoint_s &sp);

	// Simple modes.
	void control_idle(hrt_abstime now);
	void control_auto_fixed_bank_alt_hold(hrt_abstime now);
	void control_auto_descend(hrt_abstime now);

	// Auto modes (navigation primitives and modes).
	Guidance guide(const matrix::Vector2f &tangent, const matrix::Vector2f &point, float curvature);
	Guidance navigateWaypoint(const matrix::Vector2f &waypoint);
	Guidance navigateWaypoints(const matrix::Vector2f &start, const matrix::Vector2f &end);
	Guidance navigateLine(const matrix::Vector2f &p1, const matrix::Vector2f &p2);
	Guidance navigateLine(const matrix::Vector2f &point, float bearing);
	Guidance navigateLoiter(const matrix::Vector2f &center, float radius, bool ccw);
	Guidance navigatePathTangent(const matrix::Vector2f &point, const matrix::Vector2f &tangent, float curvature);
	Guidance navigateBearing(float bearing);
	void control_auto(hrt_abstime now);
	void control_auto_position(hrt_abstime now, const position_setpoint_s &previous, const position_setpoint_s &current);
	void control_auto_loiter(hrt_abstime now, const position_setpoint_s &current, const position_setpoint_s &next);
	void control_auto_velocity(hrt_abstime now, const position_setpoint_s &current);
	void control_auto_path(hrt_abstime now, const position_setpoint_s &current);
	void control_backtransition_line_follow(hrt_abstime now, const position_setpoint_s &current);
	void control_backtransition_heading_hold(hrt_abstime now);
	void move_position_setpoint_for_vtol_transition(position_setpoint_s &current);
	bool courseMode(const position_setpoint_s &sp) const;

	// Takeoff modes.
	float takeoffAirspeed() const;
	float getMaxRollAngleNearGround(float altitude, float ground_altitude) const;
	void setLateralAccelLimitNearGround(float ground_altitude);
	void reset_takeoff_state();
	void updateLaunchDetector(hrt_abstime now, float dt, bool with_position);
	void updateRunwayTakeoff(hrt_abstime now, float clearance_altitude);
	// The runway climb-out left for the next auto setpoint at its clearance altitude.
	bool runwayClimboutEndedByNavigator() const;
	void runwayTakeoffOutputs(hrt_abstime now);
	void launchClimbConfiguration(bool throttle_held);
	void publishLaunchDetectionStatus(hrt_abstime now);
	void publishRunwayControl(hrt_abstime now, uint8_t state, float nudging_rate);
	void control_auto_takeoff(hrt_abstime now, float dt, const position_setpoint_s &current);
	void control_auto_takeoff_no_nav(hrt_abstime now, float dt, float setpoint_altitude);

	// Landing modes.
	float landingAirspeed() const;
	int terrainEstimateUse();
	void reset_landing_state();
	void updateLandingAbortStatus(uint8_t new_abort_status);
	void landing_status_publish();
	float getLandingTerrainAltitudeEstimate(hrt_abstime now, float land_point_altitude,
						bool abort_on_terrain_measurement_timeout, bool abort_on_terrain_timeout);
	void startLanding(hrt_abstime now);
	void initializeAutoLanding(hrt_abstime now, const position_setpoint_s &previous, float land_point_altitude,
				   const matrix::Vector2f &local_land_point);
	matrix::Vector2f touchdownNormal() const;
	matrix::Vector2f calculateTouchdownPosition(float dt, const matrix::Vector2f &local_land_point);
	matrix::Vector2f calculateLandingApproachVector() const;
	void updateFlare(hrt_abstime now, float terrain_altitude);
	float flareHeightRate(hrt_abstime now);
	void landingConfiguration(float sink_rate);
	void landingOutputs(hrt_abstime now, float terrain_altitude);
	void control_auto_landing_straight(hrt_abstime now, float dt, const position_setpoint_s &previous,
					   const position_setpoint_s &current);
	void control_auto_landing_circular(hrt_abstime now, const position_setpoint_s &current);
	void loiterRadius(const position_setpoint_s &sp, float &radius, bool &ccw) const;

	// Manual modes.
	void updateManualTakeoffStatus();
	float get_manual_airspeed_setpoint() const;
	void manualLongitudinal(hrt_abstime now);
	void control_manual_altitude(hrt_abstime now);
	void control_manual_position(hrt_abstime now);

	vIDI::SubscriptionCallbackWorkItem _local_pos_sub{this, ORB_ID(vehicle_local_position)};
	vIDI::Subscription _airspeed_validated_sub{ORB_ID(airspeed_validated)};
	vIDI::Subscription _control_mode_sub{ORB_ID(vehicle_control_mode)};
	vIDI::Subscription _global_pos_sub{ORB_ID(vehicle_global_position)};
	vIDI::Subscription _pos_sp_triplet_sub{ORB_ID(position_setpoint_triplet)};
	vIDI::Subscription _trajectory_setpoint_sub{ORB_ID(trajectory_setpoint)};
	vIDI::Subscription _vehicle_angular_velocity_sub{ORB_ID(vehicle_angular_velocity)};
	vIDI::Subscription _vehicle_attitude_sub{ORB_ID(vehicle_attitude)};
	vIDI::Subscription _vehicle_attitude_setpoint_sub{ORB_ID(vehicle_attitude_setpoint)};
	vIDI::Subscription _vehicle_command_sub{ORB_ID(vehicle_command)};
	vIDI::Subscription _vehicle_land_detected_sub{ORB_ID(vehicle_land_detected)};
	vIDI::Subscription _vehicle_status_sub{ORB_ID(vehicle_status)};

	vIDI::Publication<vehicle_local_position_setpoint_s> _local_pos_sp_pub{ORB_ID(vehicle_local_position_setpoint)};
	vIDI::Publication<orbit_status_s> _orbit_status_pub{ORB_ID(orbit_status)};
	vIDI::Publication<landing_gear_s> _landing_gear_pub{ORB_ID(landing_gear)};
	vIDI::Publication<normalized_unsigned_setpoint_s> _flaps_setpoint_pub{ORB_ID(flaps_setpoint)};
	vIDI::Publication<normalized_unsigned_setpoint_s> _spoilers_setpoint_pub{ORB_ID(spoilers_setpoint)};
	vIDI::PublicationData<fixed_wing_lateral_setpoint_s> _lateral_ctrl_sp_pub{ORB_ID(fixed_wing_lateral_setpoint)};
	vIDI::PublicationData<fixed_wing_longitudinal_setpoint_s> _longitudinal_ctrl_sp_pub{ORB_ID(fixed_wing_longitudinal_setpoint)};
	vIDI::Publication<fixed_wing_lateral_guidance_status_s> _fixed_wing_lateral_guidance_status_pub{ORB_ID(fixed_wing_lateral_guidance_status)};
	vIDI::Publication<launch_detection_status_s> _launch_detection_status_pub{ORB_ID(launch_detection_status)};
	vIDI::Publication<fixed_wing_runway_control_s> _fixed_wing_runway_control_pub{ORB_ID(fixed_wing_runway_control)};
	vIDI::Publication<position_controller_landing_status_s> _pos_ctrl_landing_status_pub{ORB_ID(position_controller_landing_status)};

	position_setpoint_triplet_s _pos_sp_triplet{};
	vehicle_control_mode_s _control_mode{};
	vehicle_local_position_s _local_pos{};
	vehicle_status_s _vehicle_status{};
	bool _position_setpoint_previous_valid{false};
	bool _position_setpoint_current_valid{false};
	bool _position_setpoint_next_valid{false};
	hrt_abstime _last_time_position_control_called{0};
	uint8_t _position_sp_type{0};
	FW_POSCTRL_MODE _control_mode_current{FW_POSCTRL_MODE_OTHER};
	double _current_latitude{0.};
	double _current_longitude{0.};
	float _current_altitude{0.f};
	float _reference_altitude{NAN};
	float _yaw{0.f};
	float _yawrate{0.f};
	float _pitch{0.f};
	float _throttle{0.f};
	float _body_acceleration_norm{0.f};
	MapProjection _global_local_proj_ref;
	bool _landed{true};
	bool _completed_manual_takeoff{false};
	float _hdg_hold_yaw{0.f};
	bool _hdg_hold_enabled{false};
	bool _yaw_lock_engaged{false};
	matrix::Vector2f _hdg_hold_position{0.f, 0.f};
	float _manual_control_setpoint_for_height_rate{0.f};
	float _manual_control_setpoint_for_airspeed{0.f};
	float _commanded_manual_airspeed_setpoint{NAN};
	float _airspeed_eas{0.f};
	bool _airspeed_valid{false};
	hrt_abstime _time_airspeed_last_valid{0};
	FixedWingWind _wind;
	matrix::Vector2f _lpos_where_backtrans_started{NAN, NAN};
	float _backtrans_heading{NAN};
	double _transition_waypoint[2] {NAN, NAN};
	uint8_t _xy_reset_counter{0};
	hrt_abstime _time_last_xy_reset{0};
	matrix::Vector2f _closest_point_on_path{0.f, 0.f};
	matrix::Vector2f _local_position_xy{0.f, 0.f};
	matrix::Vector2f _ground_speed{0.f, 0.f};
	DirectionalGuidance _directional_guidance;
	int8_t _new_landing_gear_position{landing_gear_s::GEAR_KEEP};
	int8_t _previous_landing_gear_position{landing_gear_s::GEAR_KEEP};
	float _flaps_setpoint{0.f};
	float _spoilers_setpoint{0.f};
	hrt_abstime _time_in_fixed_bank_loiter{0};
	float _min_current_sp_distance_xy{FLT_MAX};
	bool _skipping_takeoff_detection{false};

	// Takeoff.
	runwaytakeoff::RunwayTakeoff _runway_takeoff{this};
	launchdetection::LaunchDetector _launchDetector{this};
	float _takeoff_ground_alt{0.f};      // m AMSL
	float _runway_clearance_altitude{NAN};   // m above the takeoff ground that ends the runway climb-out
	bool _launch_detected{false};
	hrt_abstime _time_launch_detected{0};
	double _takeoff_init_position[2] {0., 0.};   // lat, lon
	float _launch_current_yaw{0.f};

	// Landing.
	hrt_abstime _time_started_landing{0};
	matrix::Vector2f _local_landing_orbit_center{NAN, NAN};
	float _lateral_touchdown_position_offset{0.f};
	matrix::Vector2f _landing_approach_entrance_offset_vector{0.f, 0.f};
	float _landing_approach_entrance_rel_alt{0.f};
	uint8_t _landing_abort_status{position_controller_landing_status_s::NOT_ABORTED};
	FwFlareStates _flare_states{};
	float _last_valid_terrain_alt_estimate{0.f};
	hrt_abstime _last_time_terrain_alt_was_valid{0};

	bool _was_armed{false};
	CombinedControllerConfigurationHandler _ctrl_configuration_handler;
	Sticks _sticks{this};

	DEFINE_PARAMETERS(
		(ParamFloat<kav::params::FW_R_LIM>) _param_fw_r_lim,
		(ParamFloat<kav::params::NPFG_PERIOD>) _param_npfg_period,
		(ParamFloat<kav::params::NPFG_DAMPING>) _param_npfg_damping,
		(ParamInt<kav::params::NPFG_LB_PERIOD>) _param_npfg_en_period_lb,
		(ParamInt<kav::params::NPFG_UB_PERIOD>) _param_npfg_en_period_ub,
		(ParamFloat<kav::params::NPFG_ROLL_TC>) _param_npfg_roll_time_const,
		(ParamFloat<kav::params::NPFG_SW_DST_MLT>) _param_npfg_switch_distance_multiplier,
		(ParamFloat<kav::params::NPFG_PERIOD_SF>) _param_npfg_period_safety_factor,
		(ParamFloat<kav::params::FW_LND_AIRSPD>) _param_fw_lnd_airspd,
		(ParamInt<kav::params::FW_LND_EARLYCFG>) _param_fw_lnd_earlycfg,
		(ParamFloat<kav::params::FW_T_CLMB_R_SP>) _param_climbrate_target,
		(ParamFloat<kav::params::FW_T_CLMB_MAX>) _param_fw_t_clmb_max,
		(ParamFloat<kav::params::FW_P_LIM_MAX>) _param_fw_p_lim_max,
		(ParamFloat<kav::params::FW_P_LIM_MIN>) _param_fw_p_lim_min,
		(ParamFloat<kav::params::FW_THR_IDLE>) _param_fw_thr_idle,
		(ParamFloat<kav::params::FW_FLAPS_TO_SCL>) _param_fw_flaps_to_scl,
		(ParamInt<kav::params::FW_LAUN_DETCN_ON>) _param_fw_laun_detcn_on,
		(ParamFloat<kav::params::FW_LAUN_CS_LK_DY>) _param_fw_laun_cs_lk_dy,
		(ParamFloat<kav::params::FW_TKO_PITCH_MIN>) _param_fw_tko_pitch_min,
		(ParamFloat<kav::params::FW_TKO_AIRSPD>) _param_fw_tko_airspd,
		(ParamInt<kav::params::RWTO_NUDGE>) _param_rwto_nudge,
		(ParamFloat<kav::params::FW_WING_SPAN>) _param_fw_wing_span,
		(ParamFloat<kav::params::FW_WING_HEIGHT>) _param_fw_wing_height,
		(ParamFloat<kav::params::FW_LND_ANG>) _param_fw_lnd_ang,
		(ParamFloat<kav::params::FW_LND_FL_PMAX>) _param_fw_lnd_fl_pmax,
		(ParamFloat<kav::params::FW_LND_FL_PMIN>) _param_fw_lnd_fl_pmin,
		(ParamFloat<kav::params::FW_LND_FLALT>) _param_fw_lnd_flalt,
		(ParamInt<kav::params::FW_LND_USETER>) _param_fw_lnd_useter,
		(ParamFloat<kav::params::FW_LND_FL_TIME>) _param_fw_lnd_fl_time,
		(ParamFloat<kav::params::FW_LND_FL_SINK>) _param_fw_lnd_fl_sink,
		(ParamFloat<kav::params::FW_LND_TD_TIME>) _param_fw_lnd_td_time,
		(ParamFloat<kav::params::FW_LND_TD_OFF>) _param_fw_lnd_td_off,
		(ParamInt<kav::params::FW_LND_NUDGE>) _param_fw_lnd_nudge,
		(ParamInt<kav::params::FW_LND_ABORT>) _param_fw_lnd_abort,
		(ParamFloat<kav::params::RWTO_PSP>) _param_rwto_psp,
		(ParamInt<kav::params::SYS_HAS_NUM_DIST>) _param_sys_has_num_dist,
		(ParamFloat<kav::params::FW_T_SINK_R_SP>) _param_sinkrate_target,
		(ParamFloat<kav::params::FW_THR_MAX>) _param_fw_thr_max,
		(ParamFloat<kav::params::FW_THR_MIN>) _param_fw_thr_min,
		(ParamFloat<kav::params::FW_FLAPS_LND_SCL>) _param_fw_flaps_lnd_scl,
		(ParamFloat<kav::params::FW_SPOILERS_LND>) _param_fw_spoilers_lnd,
		(ParamInt<kav::params::FW_POS_STK_CONF>) _param_fw_pos_stk_conf,
		(ParamInt<kav::params::FW_GPSF_LT>) _param_nav_gpsf_lt,
		(ParamFloat<kav::params::FW_GPSF_R>) _param_nav_gpsf_r,
		(ParamFloat<kav::params::FW_T_SPDWEIGHT>) _param_t_spdweight,
		(ParamInt<kav::params::FW_USE_AIRSPD>) _param_fw_use_airspd,
		(ParamFloat<kav::params::NAV_LOITER_RAD>) _param_nav_loiter_rad,
		(ParamFloat<kav::params::NAV_FW_ALT_RAD>) _param_nav_fw_alt_rad,
		(ParamFloat<kav::params::FW_AIRSPD_MAX>) _param_fw_airspd_max,
		(ParamFloat<kav::params::FW_AIRSPD_MIN>) _param_fw_airspd_min,
		(ParamFloat<kav::params::FW_AIRSPD_TRIM>) _param_fw_airspd_trim,
		(ParamInt<kav::params::MAV_SYS_ID>) _param_mav_sys_id,
		(ParamInt<kav::params::MAV_COMP_ID>) _param_mav_comp_id
	)
};
