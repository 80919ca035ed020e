/*
 * Follows incoming goto setpoints by running a position smoother and a heading smoother towards
 * the target, and publishes the result on each step that has a usable target and position. The
 * caller sets the limits, asks checkForSetpoint every cycle and calls update only when that
 * returns true. A false return drops the initialized flag, so the next update restarts the
 * smoothers from the vehicle's present state. The limits are worked out anew before each smoothing
 * step, from the setpoint's optional caps and the smoothers' own speeds.
 */
#include "GotoControl.hpp"

#include <mathlib/math/Limits.hpp>

#include <cfloat>
#include <cmath>

using matrix::Vector3f;

namespace
{

// A requested speed below the default lowers the acceleration in proportion, but only once the
// current speed is within it (so that a faster vehicle still brakes at the default acceleration).
void limitsFor(bool requested, float requested_speed, float default_speed, float default_accel,
	       float current_speed, float &speed, float &accel)
{
	speed = default_speed;
	accel = default_accel;

	if (!requested || !std::isfinite(requested_speed)) {
		return;
	}

	speed = math::constrain(requested_speed, 0.f, default_speed);

	// With a default of 5 m/s at 3 m/s^2, a request of 2 m/s gives 3 * 2 / 5 = 1.2 m/s^2, but not
	// before the current speed is down to 2. The second test keeps a zero default out of the
	// division.
	if (current_speed <= speed && default_speed > FLT_EPSILON) {
		accel = math::constrain(default_accel * speed / default_speed, 0.f, default_accel);
	}
}

float finiteOrZero(float value) { return std::isfinite(value) ? value : 0.f; }

} // namespace

void GotoControl::setParams(const Params &params)
{
	_params = params;
	_position_smoothing.setMaxJerk(params.jerk);
	_position_smoothing.setMaxAllowedHorizontalError(params.xy_err_max);
	_position_smoothing.setMaxVelocityXY(params.xy_vel_max);
}

bool GotoControl::checkForSetpoint(hrt_abstime now, bool enabled)
{
	_goto_setpoint_sub.update(&_goto_setpoint);

	if (!enabled) {
		// Clearing the timestamp forgets the stored setpoint, so enabling again waits for a new
		// message instead of resuming an old target.
		_goto_setpoint.timestamp = 0;
	}

	if (enabled && _goto_setpoint.timestamp != 0 && now < _goto_setpoint.timestamp + SETPOINT_TIMEOUT) {
		return true;
	}

	_is_initialized = false;
	return false;
}

void GotoControl::update(float dt, const Vector3f &position, const Vector3f &velocity, const Vector3f &acceleration,
			 float heading)
{
	if (!_is_initialized) {
		resetPositionSmoother(position, velocity, acceleration);
		// a heading that is not known yet restarts the heading smoother once it is
		_controlling_heading = false;
		_is_initialized = true;
	}

	const Vector3f target(_goto_setpoint.position);

	if (!target.isAllFinite() || !position.isAllFinite()) {
		// Without a finite target or position nothing is published, and the flag makes the next
		// usable step restart from the vehicle's state rather than from where the smoother
		// stopped.
		_need_smoother_reset = true;
		return;
	}

	const bool reset = _need_smoother_reset;

	if (reset) {
		resetPositionSmoother(position, velocity, acceleration);
	}

	setPositionSmootherLimits();

	const Vector3f waypoints[3] = {target, target, target};
	PositionSmoothingSetpoints out;
	_position_smoothing._generateSetpoints(position, waypoints, true, Vector3f(), dt, false, out);

	// Both stay NAN unless heading is controlled, which leaves yaw out of the published setpoint.
	float yaw = NAN;
	float yawspeed = NAN;

	if (_goto_setpoint.flag_control_heading && std::isfinite(_goto_setpoint.heading) && std::isfinite(heading)) {
		// Smoothing starts at the actual heading with zero rate whenever heading control begins or
		// the position smoother was reset, so the yaw setpoint does not jump.
		if (!_controlling_heading || reset) {
			_heading_smoothing.reset(heading, 0.f);
		}

		setHeadingSmootherLimits();
		_heading_smoothing.update(_goto_setpoint.heading, dt);
		yaw = _heading_smoothing.getSmoothedHeading();
		yawspeed = _heading_smoothing.getSmoothedHeadingRate();
		_controlling_heading = true;

	} else {
		_controlling_heading = false;
	}

	_need_smoother_reset = false;

	trajectory_setpoint_s sp{};
	sp.timestamp = hrt_absolute_time();
	out.position.copyTo(sp.position);
	out.velocity.copyTo(sp.velocity);
	out.acceleration.copyTo(sp.acceleration);
	out.jerk.copyTo(sp.jerk);
	sp.yaw = yaw;
	sp.yawspeed = yawspeed;
	_trajectory_setpoint_pub.publish(sp);

	vehicle_constraints_s constraints{};
	constraints.timestamp = sp.timestamp;
	constraints.speed_up = NAN;
	constraints.speed_down = NAN;
	constraints.want_takeoff = false;
	_vehicle_constraints_pub.publish(constraints);
}

void GotoControl::resetPositionSmoother(const Vector3f &position, const Vector3f &velocity,
					const Vector3f &acceleration)
{
	if (!position.isAllFinite()) {
		_need_smoother_reset = true;
		return;
	}

	// an axis without a velocity or acceleration estimate starts from rest
	Vector3f v;
	Vector3f a;

	for (int i = 0; i < 3; i++) {
		v(i) = finiteOrZero(velocity(i));
		a(i) = finiteOrZero(acceleration(i));
	}

	_position_smoothing.reset(a, v, position);
	_need_smoother_reset = false;
}

void GotoControl::setPositionSmootherLimits()
{
	float speed = 0.f;
	float accel = 0.f;

	limitsFor(_goto_setpoint.flag_set_max_horizontal_speed, _goto_setpoint.max_horizontal_speed, _params.xy_cruise,
		  _params.acc_hor, _position_smoothing.getCurrentVelocityXY().norm(), speed, accel);
	_position_smoothing.setCruiseSpeed(speed);
	_position_smoothing.setMaxAccelerationXY(accel);

	// Z points down, so a target z of -10 seen from -5 is a climb and takes the upward limits.
	const bool up = _goto_setpoint.position[2] < _position_smoothing.getCurrentPositionZ();
	limitsFor(_goto_setpoint.flag_set_max_vertical_speed, _goto_setpoint.max_vertical_speed,
		  up ? _params.z_v_auto_up : _params.z_v_auto_dn, up ? _params.acc_up_max : _params.acc_down_max,
		  std::fabs(_position_smoothing.getCurrentVelocityZ()), speed, accel);
	_position_smoothing.setMaxVelocityZ(speed);
	_position_smoothing.setMaxAccelerationZ(accel);
}

void GotoControl::setHeadingSmootherLimits()
{
	float rate = 0.f;
	float accel = 0.f;
	limitsFor(_goto_setpoint.flag_set_max_heading_rate, _goto_setpoint.max_heading_rate, _params.yawrauto_max,
		  _params.yawrauto_acc, std::fabs(_heading_smoothing.getSmoothedHeadingRate()), rate, accel);
	_heading_smoothing.setMaxHeadingRate(rate);
	_heading_smoothing.setMaxHeadingAccel(accel);
}
