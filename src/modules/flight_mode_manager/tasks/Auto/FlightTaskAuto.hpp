/*
 * Keeps the state with which one cycle continues the last. updateInitialize() fills the triplet
 * members and _type from the subscription and update() consumes them, so they have to be called in
 * that order. Several members start as NAN, meaning not known yet, and the code tests for that
 * instead of keeping separate flags. The smoothing objects own the running trajectory and heading,
 * which is why activation and estimator resets have to change them as well as the setpoints.
 */
#pragma once
// Autonomous flight along the navigator's setpoint triplet: local waypoints, a jerk-limited trajectory,
// heading modes, emergency braking and the landing with optional pilot nudging.

#include "../FlightTask/FlightTask.hpp"
#include "../Utility/StickAccelerationXY.hpp"

#include <lib/motion_planning/HeadingSmoothing.hpp>
#include <lib/motion_planning/PositionSmoothing.hpp>
#include <lib/stick_input/StickYaw.hpp>
#include <lib/stick_input/Sticks.hpp>
#include <lib/stick_input/WeatherVane.hpp>
#include <vidi/topics/position_setpoint_triplet.h>

// The values equal the message constants, so a setpoint's type is converted by a plain cast. A
// type without its own case in update() is flown to like a position.
enum class WaypointType : uint8_t {
	position = position_setpoint_s::SETPOINT_TYPE_POSITION,
	velocity = position_setpoint_s::SETPOINT_TYPE_VELOCITY,
	loiter = position_setpoint_s::SETPOINT_TYPE_LOITER,
	takeoff = position_setpoint_s::SETPOINT_TYPE_TAKEOFF,
	land = position_setpoint_s::SETPOINT_TYPE_LAND,
	idle = position_setpoint_s::SETPOINT_TYPE_IDLE
};

// These numbers are the ones stored in MPC_YAW_MODE and are cast unchecked, so renumbering changes
// the meaning of stored settings. A value without a case holds the heading, as yaw_fixed does.
enum class yaw_mode : int32_t {
	towards_waypoint = 0,
	towards_home = 1,
	away_from_home = 2,
	along_trajectory = 3,
	towards_waypoint_yaw_first = 4,
	yaw_fixed = 5
};

class FlightTaskAuto : public FlightTask
{
public:
	FlightTaskAuto() = default;

	void updateParams() override;
	bool activate(const trajectory_setpoint_s &last_setpoint) override;
	void reActivate() override;
	bool updateInitialize() override;
	bool update() override;
	void overrideCruiseSpeed(const float cruise_speed) override;

protected:
	// Called at the end of update(), after _want_takeoff has been set from the new trajectory.
	bool _checkTakeoff() override { return _want_takeoff; }

	void _ekfResetHandlerPositionXY(const matrix::Vector2f &delta_xy) override;
	void _ekfResetHandlerVelocityXY(const matrix::Vector2f &delta_vxy) override;
	void _ekfResetHandlerPositionZ(float delta_z) override;
	void _ekfResetHandlerVelocityZ(float delta_vz) override;
	void _ekfResetHandlerHeading(float delta_psi) override;

private:
	bool _evaluateGlobalReference();
	bool _evaluatePositionSetpointTriplet();
	void _updateWaypoints(const position_setpoint_triplet_s &triplet, const matrix::Vector3f &target);
	void _updateHeading(const position_setpoint_s &current);
	void _set_heading_from_mode();
	bool _compute_heading_from_2D_vector(float &heading, matrix::Vector2f v) const;
	bool _generateHeadingAlongTraj();
	void _smoothYaw();
	void _updateTrajConstraints();
	void _checkEmergencyBraking();
	bool _isTargetModified() const;
	void _prepareLandSetpoints();
	float _landingSpeed() const;
	float _nudgingSpeedLimit(const matrix::Vector2f &stick) const;
	void rcHelpModifyYaw(float &yaw_sp);
	matrix::Vector3f _globalToLocal(const position_setpoint_s &setpoint) const;

	// Compared with the next triplet to notice a neighbour that comes or goes while the target
	// stays put.
	bool _prev_was_valid{false};
	bool _next_was_valid{false};
	// In m/s; NAN, zero or a negative value is replaced by MPC_XY_CRUISE at the next valid
	// triplet.
	float _mc_cruise_speed{NAN};
	WaypointType _type{WaypointType::idle};
	WaypointType _type_previous{WaypointType::idle};

	vIDI::SubscriptionData<position_setpoint_triplet_s> _position_setpoint_triplet_sub{ORB_ID(position_setpoint_triplet)};

	float _target_acceptance_radius{0.f};
	// Yaw setpoint after smoothing in the last cycle; NAN after a cycle that commanded only a yaw
	// rate.
	float _yaw_setpoint_previous{NAN};
	HeadingSmoothing _heading_smoothing;
	// In the yaw-first mode the vehicle is held at zero speed until this is true.
	bool _yaw_sp_aligned{false};
	PositionSmoothing _position_smoothing;
	matrix::Vector3f _unsmoothed_velocity_setpoint{NAN, NAN, NAN};

	Sticks _sticks{this};
	StickAccelerationXY _stick_acceleration_xy{this};
	StickYaw _stick_yaw{this};

	matrix::Vector3f _land_position{NAN, NAN, NAN};
	float _land_heading{NAN};
	bool _is_emergency_braking_active{false};
	bool _want_takeoff{false};
	// Horizontal hold point for setpoints without latitude and longitude, NAN while none is held.
	matrix::Vector2f _lock_position_xy{NAN, NAN};
	// Set while a heading is held, so the measured yaw is captured once and not followed.
	bool _yaw_lock{false};

	// Local coordinates in metres; a missing neighbour equals the current waypoint.
	matrix::Vector3f _triplet_previous{NAN, NAN, NAN};
	matrix::Vector3f _triplet_current{NAN, NAN, NAN};
	matrix::Vector3f _triplet_next{NAN, NAN, NAN};

	hrt_abstime _time_last_cruise_speed_override{0};
	MapProjection _reference_position;
	float _reference_altitude{NAN};
	// Identifies the reference in use; a different timestamp in the estimate sets up the
	// projection again.
	hrt_abstime _time_stamp_reference{0};
	WeatherVane _weathervane{this};
	// Centre of the nudging circle, fixed in the first landing cycle, while _land_position moves
	// with the sticks.
	matrix::Vector3f _initial_land_position{NAN, NAN, NAN};

	DEFINE_PARAMETERS_CUSTOM_PARENT(FlightTask,
					(ParamFloat<kav::params::MPC_XY_CRUISE>) _param_mpc_xy_cruise,
					(ParamFloat<kav::params::NAV_MC_ALT_RAD>) _param_nav_mc_alt_rad,
					(ParamInt<kav::params::MPC_YAW_MODE>) _param_mpc_yaw_mode,
					(ParamFloat<kav::params::MPC_YAWRAUTO_ACC>) _param_mpc_yawrauto_acc,
					(ParamFloat<kav::params::MPC_YAWRAUTO_MAX>) _param_mpc_yawrauto_max,
					(ParamFloat<kav::params::MIS_YAW_ERR>) _param_mis_yaw_err,
					(ParamFloat<kav::params::MPC_ACC_HOR>) _param_mpc_acc_hor,
					(ParamFloat<kav::params::MPC_ACC_UP_MAX>) _param_mpc_acc_up_max,
					(ParamFloat<kav::params::MPC_ACC_DOWN_MAX>) _param_mpc_acc_down_max,
					(ParamFloat<kav::params::MPC_JERK_AUTO>) _param_mpc_jerk_auto,
					(ParamFloat<kav::params::MPC_XY_TRAJ_P>) _param_mpc_xy_traj_p,
					(ParamFloat<kav::params::MPC_XY_ERR_MAX>) _param_mpc_xy_err_max,
					(ParamFloat<kav::params::MPC_LAND_SPEED>) _param_mpc_land_speed,
					(ParamFloat<kav::params::MPC_LAND_CRWL>) _param_mpc_land_crawl_speed,
					(ParamInt<kav::params::MPC_LAND_RC_HELP>) _param_mpc_land_rc_help,
					(ParamFloat<kav::params::MPC_LAND_RADIUS>) _param_mpc_land_radius,
					(ParamFloat<kav::params::MPC_LAND_ALT1>) _param_mpc_land_alt1,
					(ParamFloat<kav::params::MPC_LAND_ALT2>) _param_mpc_land_alt2,
					(ParamFloat<kav::params::MPC_LAND_ALT3>) _param_mpc_land_alt3,
					(ParamFloat<kav::params::MPC_Z_V_AUTO_UP>) _param_mpc_z_v_auto_up,
					(ParamFloat<kav::params::MPC_Z_V_AUTO_DN>) _param_mpc_z_v_auto_dn,
					(ParamFloat<kav::params::MPC_TKO_SPEED>) _param_mpc_tko_speed,
					(ParamFloat<kav::params::MPC_TKO_RAMP_T>) _param_mpc_tko_ramp_t
				       )
};
