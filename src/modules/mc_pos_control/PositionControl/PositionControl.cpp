// Cascaded multicopter position controller.

#include "PositionControl.hpp"

#include "ControlMath.hpp"

#include <mathlib/mathlib.h>

#include <cfloat>
#include <cmath>

using matrix::Vector2f;
using matrix::Vector3f;

static constexpr float kGravity = 9.80665f;

// NaN marks a value as not commanded. With nothing commanded on an axis, update() returns false.
const trajectory_setpoint_s PositionControl::empty_trajectory_setpoint = {
	0, {NAN, NAN, NAN}, {NAN, NAN, NAN}, {NAN, NAN, NAN}, {NAN, NAN, NAN}, NAN, NAN
};

void PositionControl::setVelocityGains(const Vector3f &P, const Vector3f &I, const Vector3f &D)
{
	_gain_vel_p = P;
	_gain_vel_i = I;
	_gain_vel_d = D;
}

// The limits are positive magnitudes. As z points down, the upward one is applied as a negative
// bound.
void PositionControl::setVelocityLimits(const float vel_horizontal, const float vel_up, const float vel_down)
{
	_lim_vel_horizontal = vel_horizontal;
	_lim_vel_up = vel_up;
	_lim_vel_down = vel_down;
}

void PositionControl::setThrustLimits(const float min, const float max)
{
	// a thrust direction always exists
	_lim_thr_min = math::max(min, 10e-4f);
	_lim_thr_max = max;
}

void PositionControl::setHoverThrust(const float hover_thrust)
{
	// The hover thrust is a divisor further on, so the lower bound has to stay above zero.
	_hover_thrust = math::constrain(hover_thrust, HOVER_THRUST_MIN, HOVER_THRUST_MAX);
}

// Keeps the thrust steady when the hover estimate changes by moving the difference into the
// vertical integral. From thrust = (a - g) * hover / g, going from 0.5 to 0.4 at a = 0 needs a =
// -2.45, and indeed -2.45 * 0.4 / 9.81 - 0.4 = -0.5. It uses the acceleration left by the last
// update(), so it belongs before setInputSetpoint(), which overwrites that.
void PositionControl::updateHoverThrust(const float hover_thrust_new)
{
	const float previous_hover_thrust = _hover_thrust;
	setHoverThrust(hover_thrust_new);

	// Without a finite acceleration there is no thrust to preserve, and NaN would stay in the
	// integral for good.
	if (std::isfinite(_acc_sp(2))) {
		_vel_int(2) += (_acc_sp(2) - kGravity) * previous_hover_thrust / _hover_thrust + kGravity - _acc_sp(2);
	}
}

void PositionControl::setState(const PositionControlStates &states)
{
	_pos = states.position;
	_vel = states.velocity;
	_yaw = states.yaw;
	_vel_dot = states.acceleration;
}

// Needed before each update(), which writes its results into these same members. A second update()
// on them would add the position correction to a velocity that already contains it.
void PositionControl::setInputSetpoint(const trajectory_setpoint_s &setpoint)
{
	_pos_sp = Vector3f(setpoint.position);
	_vel_sp = Vector3f(setpoint.velocity);
	_acc_sp = Vector3f(setpoint.acceleration);
	_yaw_sp = setpoint.yaw;
	_yawspeed_sp = setpoint.yawspeed;
}

bool PositionControl::update(const float dt)
{
	// This exit leaves the integral and the previous thrust as they were, so the attitude getter
	// would then return an old result.
	if (!_inputValid()) {
		return false;
	}

	_positionControl();
	_velocityControl(dt);

	_yawspeed_sp = std::isfinite(_yawspeed_sp) ? _yawspeed_sp : 0.f;
	_yaw_sp = std::isfinite(_yaw_sp) ? _yaw_sp : _yaw;   // hold the current heading

	return _acc_sp.isAllFinite() && _thr_sp.isAllFinite();
}

void PositionControl::_positionControl()
{
	Vector3f vel_sp_position = (_pos_sp - _pos).emult(_gain_pos_p);
	// the correction adds to a velocity feed-forward and replaces a missing one
	ControlMath::addIfNotNanVector3f(_vel_sp, vel_sp_position);
	// Zeroed only after the sum: done earlier, an axis with neither position nor velocity would
	// turn from uncommanded into a command of zero velocity.
	ControlMath::setZeroIfNanVector3f(vel_sp_position);

	// horizontal limit with priority to the position correction
	const Vector2f vel_sp_xy = ControlMath::constrainXY(Vector2f(vel_sp_position), Vector2f(_vel_sp - vel_sp_position),
				   _lim_vel_horizontal);
	_vel_sp(0) = vel_sp_xy(0);
	_vel_sp(1) = vel_sp_xy(1);
	_vel_sp(2) = math::constrain(_vel_sp(2), -_lim_vel_up, _lim_vel_down);
}

void PositionControl::_velocityControl(const float dt)
{
	// Bounds the integral to 1 g either way before it is used; the sum at the end of this method
	// may exceed that until the next cycle.
	_vel_int(2) = math::constrain(_vel_int(2), -kGravity, kGravity);

	Vector3f vel_error = _vel_sp - _vel;
	// The derivative term acts on the measured acceleration, not on the error, so a setpoint step
	// causes no kick.
	const Vector3f acc_sp_velocity = vel_error.emult(_gain_vel_p) + _vel_int - _vel_dot.emult(_gain_vel_d);
	ControlMath::addIfNotNanVector3f(_acc_sp, acc_sp_velocity);

	_accelerationControl();

	// vertical anti-windup on the thrust before its limits
	if ((_thr_sp(2) >= -_lim_thr_min && vel_error(2) >= 0.f) || (_thr_sp(2) <= -_lim_thr_max && vel_error(2) <= 0.f)) {
		vel_error(2) = 0.f;
	}

	// vertical priority, with a horizontal margin
	const Vector2f thrust_sp_xy(_thr_sp);
	const float thrust_sp_xy_norm = thrust_sp_xy.norm();
	const float thrust_max_squared = _lim_thr_max * _lim_thr_max;
	const float allocated_horizontal_thrust = math::min(thrust_sp_xy_norm, _lim_thr_xy_margin);
	const float thrust_z_max_squared = thrust_max_squared - allocated_horizontal_thrust * allocated_horizontal_thrust;
	// With maximum 1, margin 0.3 and a demand of 0.5 horizontal and -1.2 vertical, z is cut to
	// -0.954 and 0.3 is left for the horizontal part. The margin must not exceed the maximum, or
	// the root's argument turns negative.
	_thr_sp(2) = math::max(_thr_sp(2), -std::sqrt(thrust_z_max_squared));

	// what is left for the horizontal thrust
	const float thrust_max_xy_squared = thrust_max_squared - _thr_sp(2) * _thr_sp(2);
	float thrust_max_xy = 0.f;

	if (thrust_max_xy_squared > 0.f) {
		thrust_max_xy = std::sqrt(thrust_max_xy_squared);
	}

	if (thrust_sp_xy_norm > thrust_max_xy) {
		_thr_sp(0) = thrust_sp_xy(0) / thrust_sp_xy_norm * thrust_max_xy;
		_thr_sp(1) = thrust_sp_xy(1) / thrust_sp_xy_norm * thrust_max_xy;
	}

	// horizontal tracking anti-windup; skipped without a proportional gain, which it divides by
	if (_gain_vel_p(0) > FLT_EPSILON) {
		const Vector2f acc_sp_xy_produced = Vector2f(_thr_sp) * (kGravity / _hover_thrust);
		const Vector2f acc_sp_xy(_acc_sp);

		if (acc_sp_xy_produced.norm_squared() < acc_sp_xy.norm_squared()) {
			// Feeds the acceleration lost to the limits back into the integrator input: with a P
			// gain of 2, a demand of 5 and 3 produced lowers the error by 1 * 2.
			const float arw_gain = 2.f / _gain_vel_p(0);
			vel_error(0) -= arw_gain * (acc_sp_xy(0) - acc_sp_xy_produced(0));
			vel_error(1) -= arw_gain * (acc_sp_xy(1) - acc_sp_xy_produced(1));
		}
	}

	// An axis commanded by acceleration alone has a NaN error, which must not reach the integral.
	ControlMath::setZeroIfNanVector3f(vel_error);
	_vel_int += vel_error.emult(_gain_vel_i) * dt;
}

void PositionControl::_accelerationControl()
{
	// Decoupled, the tilt depends on the horizontal demand only: 5 m/s^2 sideways gives 27 degrees
	// even while climbing at 3 m/s^2, where the coupled form gives 21.
	const float z_specific_force = _decouple_horizontal_and_vertical_acceleration ? -kGravity : _acc_sp(2) - kGravity;
	Vector3f body_z = Vector3f(-_acc_sp(0), -_acc_sp(1), -z_specific_force).normalized();
	ControlMath::limitTilt(body_z, Vector3f(0.f, 0.f, 1.f), _lim_tilt);
	// the hover thrust produces exactly 1 g
	const float thrust_ned_z = _acc_sp(2) * (_hover_thrust / kGravity) - _hover_thrust;
	// Dividing by the cosine of the tilt keeps the vertical component: -0.5 at 27 degrees becomes
	// -0.561 in total. Upward is negative, so min() enforces the least thrust.
	const float collective_thrust = math::min(thrust_ned_z / body_z(2), -_lim_thr_min);
	_thr_sp = body_z * collective_thrust;
}

bool PositionControl::_inputValid()
{
	bool valid = true;

	for (int i = 0; i <= 2; i++) {
		valid = valid && (std::isfinite(_pos_sp(i)) || std::isfinite(_vel_sp(i)) || std::isfinite(_acc_sp(i)));
	}

	// x and y come in pairs
	valid = valid && std::isfinite(_pos_sp(0)) == std::isfinite(_pos_sp(1));
	valid = valid && std::isfinite(_vel_sp(0)) == std::isfinite(_vel_sp(1));
	valid = valid && std::isfinite(_acc_sp(0)) == std::isfinite(_acc_sp(1));

	// the estimate must support the setpoints given
	for (int i = 0; i <= 2; i++) {
		if (std::isfinite(_pos_sp(i))) {
			valid = valid && std::isfinite(_pos(i));
		}

		// The acceleration is needed too, because the derivative term uses it.
		if (std::isfinite(_vel_sp(i))) {
			valid = valid && std::isfinite(_vel(i)) && std::isfinite(_vel_dot(i));
		}
	}

	return valid;
}

void PositionControl::getLocalPositionSetpoint(vehicle_local_position_setpoint_s &local_position_setpoint) const
{
	local_position_setpoint.x = _pos_sp(0);
	local_position_setpoint.y = _pos_sp(1);
	local_position_setpoint.z = _pos_sp(2);
	local_position_setpoint.yaw = _yaw_sp;
	local_position_setpoint.yawspeed = _yawspeed_sp;
	local_position_setpoint.vx = _vel_sp(0);
	local_position_setpoint.vy = _vel_sp(1);
	local_position_setpoint.vz = _vel_sp(2);
	_acc_sp.copyTo(local_position_setpoint.acceleration);
	_thr_sp.copyTo(local_position_setpoint.thrust);
}

void PositionControl::getAttitudeSetpoint(vehicle_attitude_setpoint_s &attitude_setpoint) const
{
	// Built from the final thrust, since limiting its horizontal part also changes its direction.
	ControlMath::thrustToAttitude(_thr_sp, _yaw_sp, attitude_setpoint);
	attitude_setpoint.yaw_sp_move_rate = _yawspeed_sp;
}
