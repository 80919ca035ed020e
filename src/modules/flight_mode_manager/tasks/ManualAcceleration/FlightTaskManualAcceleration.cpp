/*
 * Adds horizontal control to the altitude task by feeding the pitch and roll sticks to
 * _stick_acceleration_xy and copying its result into the setpoint members. Activation and the
 * estimator reset handlers adjust the state inside that helper, so that its next output continues
 * smoothly. In update the height limit is prepared first, the parent runs next, and the horizontal
 * part follows with the yaw setpoint already in place.
 */
#include "FlightTaskManualAcceleration.hpp"

#include "../Utility/applyWeatherVane.hpp"

#include <mathlib/math/Functions.hpp>

#include <float.h>

using matrix::Vector2f;

bool FlightTaskManualAcceleration::activate(const trajectory_setpoint_s &last_setpoint)
{
	const bool ret = FlightTaskManualAltitudeSmoothVel::activate(last_setpoint);

	// continue from the previous task's horizontal setpoint: no step on a switch
	_stick_acceleration_xy.resetPosition();
	// The previous velocity setpoint counts only if both components are finite; otherwise the
	// measured velocity is the starting point.
	const Vector2f last_velocity(last_setpoint.velocity[0], last_setpoint.velocity[1]);
	_stick_acceleration_xy.resetVelocity(last_velocity.isAllFinite() ? last_velocity :
					     Vector2f(_velocity(0), _velocity(1)));
	_stick_acceleration_xy.resetAcceleration(Vector2f(last_setpoint.acceleration[0], last_setpoint.acceleration[1]));
	return ret;
}

bool FlightTaskManualAcceleration::update()
{
	const vehicle_local_position_s &lpos = _sub_vehicle_local_position.get();
	// Must precede the parent update: _updateConstraintsFromEstimator takes hagl_max_z only while
	// this member is not finite, so a finite hagl_max_xy has priority.
	_max_distance_to_ground = lpos.hagl_max_xy;

	const bool ret = FlightTaskManualAltitudeSmoothVel::update();

	// a horizontal-range limit of the estimator slows the vehicle near its height limit
	const float vel_manual = _param_mpc_vel_manual.get();

	// Slowing starts at 80 % of the height limit. With a limit of 10 m, 9 m above ground and a
	// normal speed of 10 m/s, the ratio 0.9 lies halfway and gives 6 m/s; above the limit it is 2
	// m/s. If neither branch applies, a constraint set earlier by a derived class stands.
	if (isfinite(lpos.hagl_max_xy) && lpos.hagl_max_xy > FLT_EPSILON && lpos.dist_bottom / lpos.hagl_max_xy > .8f) {
		const float ratio = lpos.dist_bottom / lpos.hagl_max_xy;
		const float normal_limit = isfinite(lpos.vxy_max) ? fminf(lpos.vxy_max, vel_manual) : vel_manual;
		const float limit = ratio > 1.f ? 2.f : math::interpolate(ratio, .8f, 1.f, normal_limit, 2.f);
		_stick_acceleration_xy.setVelocityConstraint(limit);

	} else if (isfinite(lpos.vxy_max)) {
		_stick_acceleration_xy.setVelocityConstraint(lpos.vxy_max);
	}

	_stick_acceleration_xy.generateSetpoints(_sticks.getPitchRollExpo(), _yaw, _yaw_setpoint, _position,
			Vector2f(_velocity_setpoint_feedback(0), _velocity_setpoint_feedback(1)), _deltatime);
	_stick_acceleration_xy.getSetpoints(_position_setpoint, _velocity_setpoint, _acceleration_setpoint);

	_constraints.want_takeoff = _checkTakeoff();

	applyWeatherVane(_weathervane, _position_setpoint, _yaw_setpoint, _yawspeed_setpoint);
	return ret;
}

// Shifting the setpoint by the same delta as the estimate keeps the position error unchanged, so
// the vehicle does not chase the jump.
void FlightTaskManualAcceleration::_ekfResetHandlerPositionXY(const Vector2f &delta_xy)
{
	_stick_acceleration_xy.addToPositionSetpoint(delta_xy);
}

// Restarts from the current velocity estimate instead of shifting the old setpoint by the delta.
void FlightTaskManualAcceleration::_ekfResetHandlerVelocityXY(const Vector2f &delta_vxy)
{
	(void)delta_vxy;
	_stick_acceleration_xy.resetVelocity(Vector2f(_velocity(0), _velocity(1)));
}
