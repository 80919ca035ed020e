/*
 * Extends the smooth altitude task with a horizontal channel: update runs the parent first and
 * then lets the stick helper write the horizontal setpoints, while the two reset handlers keep
 * that helper in step with the estimator.
 */
#pragma once
// Acceleration-based position mode: sticks to horizontal acceleration, smooth vertical channel.

#include "../ManualAltitudeSmoothVel/FlightTaskManualAltitudeSmoothVel.hpp"
#include "../Utility/StickAccelerationXY.hpp"

#include <lib/stick_input/WeatherVane.hpp>

class FlightTaskManualAcceleration : public FlightTaskManualAltitudeSmoothVel
{
public:
	FlightTaskManualAcceleration() = default;

	bool activate(const trajectory_setpoint_s &last_setpoint) override;
	bool update() override;

protected:
	void _ekfResetHandlerPositionXY(const matrix::Vector2f &delta_xy) override;
	void _ekfResetHandlerVelocityXY(const matrix::Vector2f &delta_vxy) override;

	// Protected so that a derived task can set its velocity constraint before calling update.
	StickAccelerationXY _stick_acceleration_xy{this};
	WeatherVane _weathervane{this};

	DEFINE_PARAMETERS_CUSTOM_PARENT(FlightTaskManualAltitudeSmoothVel,
					(ParamFloat<kav::params::MPC_VEL_MANUAL>) _param_mpc_vel_manual,
					(ParamFloat<kav::params::MPC_ACC_HOR>) _param_mpc_acc_hor
				       )
};
