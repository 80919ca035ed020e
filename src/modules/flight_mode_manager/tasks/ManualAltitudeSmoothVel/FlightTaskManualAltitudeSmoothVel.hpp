/*
 * Extends the altitude task through its activation, setpoint and estimator-reset hooks, which
 * share one smoother that derived tasks can reach too.
 */
#pragma once
// Altitude mode with the vertical stick velocity through the jerk-limited vertical smoother.

#include "../ManualAltitude/FlightTaskManualAltitude.hpp"

#include <lib/motion_planning/ManualVelocitySmoothingZ.hpp>

class FlightTaskManualAltitudeSmoothVel : public FlightTaskManualAltitude
{
public:
	FlightTaskManualAltitudeSmoothVel() = default;

	bool activate(const trajectory_setpoint_s &last_setpoint) override;

protected:
	void _updateSetpoints() override;
	void _ekfResetHandlerPositionZ(float delta_z) override;
	void _ekfResetHandlerVelocityZ(float delta_vz) override;

	ManualVelocitySmoothingZ _smoothing;
	// Whether the height came from terrain in the previous cycle; a change from true to false
	// makes _updateSetpoints move the smoother to the estimated height.
	bool _z_setpoint_from_terrain_prev{false};

	DEFINE_PARAMETERS_CUSTOM_PARENT(FlightTaskManualAltitude,
					(ParamFloat<kav::params::MPC_JERK_MAX>) _param_mpc_jerk_max,
					(ParamFloat<kav::params::MPC_ACC_UP_MAX>) _param_mpc_acc_up_max,
					(ParamFloat<kav::params::MPC_ACC_DOWN_MAX>) _param_mpc_acc_down_max
				       )
};
