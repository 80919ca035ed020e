/*
 * Combines the base task with stick converters that the update consults only when landing help is
 * enabled and stick input is available.
 */
#pragma once
// Descend at landing speed without horizontal position control, optionally nudged by the pilot.

#include "../FlightTask/FlightTask.hpp"

#include <lib/stick_input/StickTiltXY.hpp>
#include <lib/stick_input/StickYaw.hpp>
#include <lib/stick_input/Sticks.hpp>

class FlightTaskDescend : public FlightTask
{
public:
	FlightTaskDescend() = default;

	bool activate(const trajectory_setpoint_s &last_setpoint) override;
	bool update() override;

private:
	// Feeds both converters below and also supplies the throttle that changes the descent.
	Sticks _sticks{this};
	StickTiltXY _stick_tilt_xy{this};
	StickYaw _stick_yaw{this};

	DEFINE_PARAMETERS_CUSTOM_PARENT(FlightTask,
					(ParamInt<kav::params::MPC_LAND_RC_HELP>) _param_mpc_land_rc_help,
					(ParamFloat<kav::params::MPC_LAND_SPEED>) _param_mpc_land_speed
				       )
};
