#pragma once
// Last fallback: hold what can still be held, otherwise descend.

#include "../FlightTask/FlightTask.hpp"

class FlightTaskFailsafe : public FlightTask
{
public:
	FlightTaskFailsafe() = default;

	bool activate(const trajectory_setpoint_s &last_setpoint) override;
	bool update() override;

private:
	DEFINE_PARAMETERS_CUSTOM_PARENT(FlightTask,
					(ParamFloat<kav::params::MPC_LAND_SPEED>) _param_mpc_land_speed
				       )
};
