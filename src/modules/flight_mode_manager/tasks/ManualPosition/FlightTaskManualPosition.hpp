#pragma once
// Position mode with direct velocity: sticks command a horizontal velocity; the position is locked
// when the sticks rest and the vehicle has stopped.

#include "../ManualAltitude/FlightTaskManualAltitude.hpp"

#include <lib/stick_input/WeatherVane.hpp>

class FlightTaskManualPosition : public FlightTaskManualAltitude
{
public:
	FlightTaskManualPosition() = default;

	bool activate(const trajectory_setpoint_s &last_setpoint) override;
	bool updateInitialize() override;

protected:
	void _updateSetpoints() override;
	void _scaleSticks() override;

private:
	void _updateXYlock();

	uint8_t _reset_counter_xy{0};
	WeatherVane _weathervane{this};

	DEFINE_PARAMETERS_CUSTOM_PARENT(FlightTaskManualAltitude,
					(ParamFloat<kav::params::MPC_VEL_MANUAL>) _param_mpc_vel_manual,
					(ParamFloat<kav::params::MPC_VEL_MAN_SIDE>) _param_mpc_vel_man_side,
					(ParamFloat<kav::params::MPC_VEL_MAN_BACK>) _param_mpc_vel_man_back
				       )
};
