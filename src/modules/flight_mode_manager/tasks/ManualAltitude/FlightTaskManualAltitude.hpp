/*
 * Splits the altitude task into virtual steps, so a derived task can replace the stick scaling,
 * yaw or horizontal part and keep the rest. The altitude lock and its limits are not virtual and
 * share the distance and lock members below.
 */
#pragma once
// Altitude mode: throttle stick to climb rate with an altitude lock (optionally over the ground),
// roll and pitch sticks to tilt, yaw stick to yaw rate with heading lock.

#include "../FlightTask/FlightTask.hpp"

#include <lib/stick_input/StickTiltXY.hpp>
#include <lib/stick_input/StickYaw.hpp>
#include <lib/stick_input/Sticks.hpp>

class FlightTaskManualAltitude : public FlightTask
{
public:
	FlightTaskManualAltitude() = default;

	bool activate(const trajectory_setpoint_s &last_setpoint) override;
	bool updateInitialize() override;
	bool update() override;

protected:
	virtual void _updateSetpoints();
	virtual void _updateYawSetpoint();
	virtual void _updateXYSetpoint();
	virtual void _scaleSticks();

	bool _checkTakeoff() override;
	void _ekfResetHandlerHagl(float delta_hagl) override;
	void _ekfResetHandlerHeading(float delta_psi) override;

	void _updateAltitudeLock();
	void _respectMinAltitude();
	void _respectMaxAltitude();
	void _respectGroundSlowdown();
	void _terrainFollowing(bool apply_brake, bool stopped);
	void _updateConstraintsFromEstimator();

	Sticks _sticks{this};
	StickTiltXY _stick_tilt_xy{this};
	StickYaw _stick_yaw{this};

	// While true, updateInitialize fails without stick input; a derived task that can fly without
	// sticks may clear it.
	bool _sticks_data_required{true};
	bool _terrain_hold{false};
	// Recomputed every cycle; true only when the height setpoint came from a ground-distance lock.
	bool _z_setpoint_from_terrain{false};
	// Limits that a derived task can tighten. Infinity leaves the parameter maximum in force, and
	// a larger value cannot raise it.
	float _velocity_constraint_up{INFINITY};
	float _velocity_constraint_down{INFINITY};
	// Tracks height resets for the local altitude lock, separately from the counters in the base
	// class.
	uint8_t _reset_counter{0};
	float _min_distance_to_ground{-INFINITY};
	float _max_distance_to_ground{INFINITY};
	// Ground distance to hold, in the same sense as _dist_to_bottom; NAN when nothing is locked.
	float _dist_to_ground_lock{NAN};

	DEFINE_PARAMETERS_CUSTOM_PARENT(FlightTask,
					(ParamFloat<kav::params::MPC_HOLD_MAX_Z>) _param_mpc_hold_max_z,
					(ParamInt<kav::params::MPC_ALT_MODE>) _param_mpc_alt_mode,
					(ParamFloat<kav::params::MPC_HOLD_MAX_XY>) _param_mpc_hold_max_xy,
					(ParamFloat<kav::params::MPC_Z_P>) _param_mpc_z_p,
					(ParamFloat<kav::params::MPC_LAND_ALT1>) _param_mpc_land_alt1,
					(ParamFloat<kav::params::MPC_LAND_ALT2>) _param_mpc_land_alt2,
					(ParamFloat<kav::params::MPC_LAND_SPEED>) _param_mpc_land_speed,
					(ParamFloat<kav::params::MPC_TKO_SPEED>) _param_mpc_tko_speed
				       )
};
