/*
 * Turns stick deflection into a horizontal velocity setpoint and holds the position when that
 * velocity is zero and the vehicle is slow. _updateXYlock reads the velocity that _scaleSticks
 * wrote and keeps its state in the horizontal position setpoint itself, where NaN means unlocked.
 */
#include "FlightTaskManualPosition.hpp"

#include "../Utility/applyWeatherVane.hpp"

#include <mathlib/math/Limits.hpp>

#include <float.h>

using matrix::Vector2f;

bool FlightTaskManualPosition::activate(const trajectory_setpoint_s &last_setpoint)
{
	const bool ret = FlightTaskManualAltitude::activate(last_setpoint);
	// The task starts locked at the current position with no horizontal velocity demand.
	_position_setpoint(0) = _position(0);
	_position_setpoint(1) = _position(1);
	_velocity_setpoint(0) = _velocity_setpoint(1) = 0.f;
	return ret;
}

bool FlightTaskManualPosition::updateInitialize()
{
	const bool ret = FlightTaskManualAltitude::updateInitialize();
	return ret && isfinite(_position(0)) && isfinite(_position(1)) && isfinite(_velocity(0)) && isfinite(_velocity(1));
}

void FlightTaskManualPosition::_scaleSticks()
{
	FlightTaskManualAltitude::_scaleSticks();

	Vector2f stick = _sticks.getPitchRollExpo();
	Sticks::limitStickUnitLengthXY(stick);
	const float vel_manual = _param_mpc_vel_manual.get();

	if (_param_mpc_vel_man_side.get() >= 0.f) {
		stick(1) *= _param_mpc_vel_man_side.get() / vel_manual;
	}

	// A negative side or back speed leaves that direction at the manual speed. With 10 m/s manual
	// and 5 m/s back, full back stick becomes -0.5 and commands 5 m/s.
	if (_param_mpc_vel_man_back.get() >= 0.f && stick(0) < 0.f) {
		stick(0) *= _param_mpc_vel_man_back.get() / vel_manual;
	}

	float velocity_scale = vel_manual;
	const float vxy_max = _sub_vehicle_local_position.get().vxy_max;

	if (isfinite(vxy_max)) {
		// at least 0.3 m/s, and no more than the estimator allows
		velocity_scale = math::constrain(velocity_scale, .3f, vxy_max);
	}

	Vector2f velocity = stick * velocity_scale;
	Sticks::rotateIntoHeadingFrameXY(velocity, _yaw, _yaw_setpoint);
	_velocity_setpoint.xy() = velocity;
}

void FlightTaskManualPosition::_updateSetpoints()
{
	FlightTaskManualAltitude::_updateSetpoints();
	_acceleration_setpoint.setNaN();
	_updateXYlock();

	applyWeatherVane(_weathervane, _position_setpoint, _yaw_setpoint, _yawspeed_setpoint);
}

void FlightTaskManualPosition::_updateXYlock()
{
	const bool apply_brake = Vector2f(_velocity_setpoint(0), _velocity_setpoint(1)).norm() < FLT_EPSILON;
	const float hold_max = _param_mpc_hold_max_xy.get();
	// Speed matters only for taking a lock; an existing one survives a push above the limit. A
	// hold limit of zero skips the speed test, so the lock is taken as soon as the demand is zero.
	const bool stopped = hold_max < FLT_EPSILON || Vector2f(_velocity(0), _velocity(1)).norm() < hold_max;
	const bool locked = isfinite(_position_setpoint(0)) && isfinite(_position_setpoint(1));

	if (stopped && apply_brake && !locked) {
		_position_setpoint(0) = _position(0);
		_position_setpoint(1) = _position(1);

	} else if (locked && apply_brake) {
		const uint8_t xy_reset_counter = _sub_vehicle_local_position.get().xy_reset_counter;

		// A changed counter means the estimator shifted the horizontal position. The lock moves
		// along, or the vehicle would fly the size of the jump.
		if (xy_reset_counter != _reset_counter_xy) {
			_position_setpoint(0) = _position(0);
			_position_setpoint(1) = _position(1);
			_reset_counter_xy = xy_reset_counter;
		}

	} else {
		// Either the sticks demand motion, or the vehicle is still too fast to take a lock.
		_position_setpoint(0) = _position_setpoint(1) = NAN;
	}
}
