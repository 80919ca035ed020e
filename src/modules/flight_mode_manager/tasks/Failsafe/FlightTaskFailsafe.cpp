/*
 * Captures position and yaw on activation, then picks for the horizontal and vertical axes
 * separately the best setpoint the estimates still allow.
 */
#include "FlightTaskFailsafe.hpp"

bool FlightTaskFailsafe::activate(const trajectory_setpoint_s &last_setpoint)
{
	const bool ret = FlightTask::activate(last_setpoint);
	// The base activation sets the setpoints to NaN, so these values must come after it.
	_position_setpoint = _position;
	_velocity_setpoint.setZero();
	_acceleration_setpoint = matrix::Vector3f(0.f, 0.f, .3f);
	_yaw_setpoint = _yaw;
	_yawspeed_setpoint = 0.f;
	return ret;
}

bool FlightTaskFailsafe::update()
{
	const bool ret = FlightTask::update();

	if (isfinite(_position(0)) && isfinite(_position(1))) {
		// hold the activation position
		_velocity_setpoint.xy() = matrix::Vector2f(0.f, 0.f);
		_acceleration_setpoint.xy() = matrix::Vector2f(0.f, 0.f);

	} else if (isfinite(_velocity(0)) && isfinite(_velocity(1))) {
		// stop
		_position_setpoint(0) = _position_setpoint(1) = NAN;
		_acceleration_setpoint(0) = _acceleration_setpoint(1) = NAN;
	}

	// Judged apart from the horizontal axes, so a vehicle that has lost only its height still
	// holds its place while descending at landing speed.
	if (isfinite(_position(2))) {
		_velocity_setpoint(2) = 0.f;
		_acceleration_setpoint(2) = NAN;

	} else if (isfinite(_velocity(2))) {
		_velocity_setpoint(2) = _param_mpc_land_speed.get();
		_position_setpoint(2) = NAN;
		_acceleration_setpoint(2) = NAN;
	}

	return ret;
}
