/*
 * Holds the state that derived tasks work on and the hooks they override. Each cycle runs
 * updateInitialize, which refreshes position, velocity, heading, ground distance and time step,
 * and then update, which fills the setpoint members; activate comes between the two when a task
 * starts. NAN in a state member means no usable estimate, and NAN in a setpoint member leaves that
 * axis without a demand. The z axis points down, so climbing means negative z and negative
 * vertical velocity.
 */
#pragma once
// Base of every flight task: reads and validates the vehicle state, turns estimator resets into handler
// calls, supplies the default constraints and takeoff test, and packs the trajectory setpoint.

#include <drivers/drv_hrt.h>
#include <lib/geo/map_projection.h>
#include <lib/parameters/module_params.h>
#include <matrix/math.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/topics/home_position.h>
#include <vidi/topics/landing_gear.h>
#include <vidi/topics/trajectory_setpoint.h>
#include <vidi/topics/vehicle_command.h>
#include <vidi/topics/vehicle_constraints.h>
#include <vidi/topics/vehicle_local_position.h>
#include <vidi/topics/vehicle_local_position_setpoint.h>

#include <math.h>

// Last seen value of each estimator reset counter. A reset is detected by comparing for change, so
// the wrap of a uint8_t from 255 to 0 still counts as one.
struct ekf_reset_counters_s {
	uint8_t xy;
	uint8_t vxy;
	uint8_t z;
	uint8_t vz;
	uint8_t heading;
	uint8_t hagl;
};

class FlightTask : public ModuleParams
{
public:
	FlightTask();
	virtual ~FlightTask();

	// Derived tasks build their helper members with this as parent, a tie that a member-wise copy
	// would not set up again.
	FlightTask(const FlightTask &) = delete;
	FlightTask &operator=(const FlightTask &) = delete;

	virtual bool activate(const trajectory_setpoint_s &last_setpoint);
	// Restarts from the present state, keeping the vertical velocity setpoint.
	virtual void reActivate();
	virtual void initEkfResetCounters();
	// False when the task does not handle commands; success tells whether it accepted this one.
	virtual bool applyCommandParameters(const vehicle_command_s &command, bool &success)
	{
		(void)command;
		(void)success;
		return false;
	}
	// Derived tasks extend this with their own conditions and return false when the inputs they
	// need are missing.
	virtual bool updateInitialize();
	virtual bool update();
	virtual void overrideCruiseSpeed(const float cruise_speed) { (void)cruise_speed; }

	trajectory_setpoint_s getTrajectorySetpoint();

	static const trajectory_setpoint_s empty_trajectory_setpoint;
	static const vehicle_constraints_s empty_constraints;

	vehicle_constraints_s _constraints{empty_constraints};
	landing_gear_s _gear{};

protected:
	virtual void _setDefaultConstraints();
	virtual bool _checkTakeoff();

	// The handlers do nothing by default; a task overrides those for which it keeps a setpoint or
	// lock that would otherwise jump against the new estimate.
	virtual void _ekfResetHandlerPositionXY(const matrix::Vector2f &delta_xy) { (void)delta_xy; }
	virtual void _ekfResetHandlerVelocityXY(const matrix::Vector2f &delta_vxy) { (void)delta_vxy; }
	virtual void _ekfResetHandlerPositionZ(float delta_z) { (void)delta_z; }
	virtual void _ekfResetHandlerHagl(float delta_hagl) { (void)delta_hagl; }
	virtual void _ekfResetHandlerVelocityZ(float delta_vz) { (void)delta_vz; }
	virtual void _ekfResetHandlerHeading(float delta_psi) { (void)delta_psi; }

	void _resetSetpoints();
	void _evaluateVehicleLocalPosition();
	void _evaluateVehicleLocalPositionSetpoint();
	void _evaluateDistanceToGround();
	void _checkEkfResetCounters();

	vIDI::SubscriptionData<vehicle_local_position_s> _sub_vehicle_local_position{ORB_ID(vehicle_local_position)};
	vIDI::SubscriptionData<home_position_s> _sub_home_position{ORB_ID(home_position)};
	vIDI::Subscription _vehicle_local_position_setpoint_sub{ORB_ID(vehicle_local_position_setpoint)};

	MapProjection _geo_projection;
	float _global_local_alt0{NAN};

	// Seconds between two updateInitialize calls, capped at 0.5 so that a long pause does not make
	// integrating code take a huge step.
	float _deltatime{0.f};
	hrt_abstime _time_stamp_activate{0};
	hrt_abstime _time_stamp_current{0};
	hrt_abstime _time_stamp_last{0};

	// Goes back to NAN when the estimate is older than 0.5 s, so check for finite values before
	// use.
	matrix::Vector3f _position{NAN, NAN, NAN};
	matrix::Vector3f _velocity{NAN, NAN, NAN};
	matrix::Vector3f _acceleration{NAN, NAN, NAN};
	float _yaw{NAN};
	float _unaided_yaw{NAN};
	bool _is_yaw_good_for_control{false};
	float _dist_to_bottom{NAN};
	// Uses the measured distance to the bottom while that is valid and otherwise falls back to the
	// height above the local origin.
	float _dist_to_ground{NAN};

	matrix::Vector3f _position_setpoint{NAN, NAN, NAN};
	matrix::Vector3f _velocity_setpoint{NAN, NAN, NAN};
	matrix::Vector3f _acceleration_setpoint{NAN, NAN, NAN};
	matrix::Vector3f _jerk_setpoint{NAN, NAN, NAN};
	matrix::Vector3f _velocity_setpoint_feedback{NAN, NAN, NAN};
	matrix::Vector3f _acceleration_setpoint_feedback{NAN, NAN, NAN};
	float _yaw_setpoint{NAN};
	float _yawspeed_setpoint{NAN};

	ekf_reset_counters_s _reset_counters{};

	DEFINE_PARAMETERS_CUSTOM_PARENT(ModuleParams,
					(ParamFloat<kav::params::MPC_XY_VEL_MAX>) _param_mpc_xy_vel_max,
					(ParamFloat<kav::params::MPC_Z_VEL_MAX_DN>) _param_mpc_z_vel_max_dn,
					(ParamFloat<kav::params::MPC_Z_VEL_MAX_UP>) _param_mpc_z_vel_max_up
				       )
};
