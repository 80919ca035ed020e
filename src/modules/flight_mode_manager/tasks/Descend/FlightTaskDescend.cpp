/*
 * Sets a downward speed, or a small downward acceleration when vertical velocity is unknown, and
 * then either lets the sticks modify it or keeps the vehicle level at a fixed yaw.
 */
#include "FlightTaskDescend.hpp"

bool FlightTaskDescend::activate(const trajectory_setpoint_s &last_setpoint)
{
	const bool ret = FlightTask::activate(last_setpoint);
	// Must follow the base activation, which clears the gear command.
	_gear.landing_gear = landing_gear_s::GEAR_DOWN;
	return ret;
}

bool FlightTaskDescend::update()
{
	const bool ret = FlightTask::update();

	if (isfinite(_velocity(2))) {
		_velocity_setpoint(2) = _param_mpc_land_speed.get();
		_acceleration_setpoint(2) = NAN;

	} else {
		// blind descent: a small downward acceleration
		_acceleration_setpoint(2) = .3f;
		_velocity_setpoint(2) = NAN;
	}

	if (_param_mpc_land_rc_help.get() != 0 && _sticks.checkAndUpdateStickInputs()) {
		// Yaw comes first because the tilt conversion uses the new yaw setpoint.
		_stick_yaw.generateYawSetpoint(_yawspeed_setpoint, _yaw_setpoint, _sticks.getYawExpo(), _yaw, _deltatime);
		_acceleration_setpoint.xy() = _stick_tilt_xy.generateAccelerationSetpoints(_sticks.getPitchRoll(), _deltatime,
					      _yaw, _yaw_setpoint);
		// Both lines can run in either mode, since the unused setpoint is NaN and stays NaN. A
		// throttle value of 1 stops the descent and -1 doubles its speed.
		_velocity_setpoint(2) *= (1.f - _sticks.getThrottleZeroCenteredExpo(.6f));
		_acceleration_setpoint(2) -= _sticks.getThrottleZeroCentered() * 10.f;

	} else {
		_acceleration_setpoint.xy() = matrix::Vector2f(0.f, 0.f);
		_yawspeed_setpoint = NAN;

		if (!isfinite(_yaw_setpoint)) {
			_yaw_setpoint = _yaw;
		}
	}

	return ret;
}
