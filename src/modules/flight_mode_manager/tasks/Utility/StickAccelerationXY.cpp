/*
 * Integrates a stick-driven acceleration into a horizontal velocity setpoint and locks the
 * position once that velocity is zero. In each cycle generateSetpoints scales the stick, subtracts
 * drag, limits jerk and tilt, integrates and updates the lock. The setpoints persist between
 * cycles, so the reset methods are the way to start from a known motion, and getSetpoints just
 * copies the latest result.
 */
#include "StickAccelerationXY.hpp"

#include <lib/stick_input/Sticks.hpp>
#include <mathlib/math/Limits.hpp>

#include <float.h>

using matrix::Vector2f;
using matrix::Vector3f;

namespace
{
constexpr float kGravity = 9.80665f;
} // namespace

StickAccelerationXY::StickAccelerationXY(ModuleParams *parent) :
	ModuleParams(parent)
{
	_velocity_slew_rate_xy.setSlewRate(_param_mpc_acc_hor.get());
	// Starting at the full manual speed keeps the limit from ramping up after construction.
	_velocity_slew_rate_xy.setForcedValue(_param_mpc_vel_manual.get());
	_brake_boost_filter.reset(1.f);
	resetPosition();
}

void StickAccelerationXY::resetVelocity(const Vector2f &velocity)
{
	if (velocity.isAllFinite()) {
		_velocity_setpoint = velocity;
	}
}

void StickAccelerationXY::resetAcceleration(const Vector2f &acceleration)
{
	if (acceleration.isAllFinite()) {
		_acceleration_slew_rate_x.setForcedValue(acceleration(0));
		_acceleration_slew_rate_y.setForcedValue(acceleration(1));
	}
}

void StickAccelerationXY::setVelocityConstraint(float vel)
{
	// The lowest limit given since the last generateSetpoints wins, and that call sets it back to
	// the manual speed. A limit has to be given again for each cycle; zero, negative and NaN
	// values are ignored.
	if (vel < _velocity_constraint && vel >= FLT_EPSILON) {
		_velocity_constraint = vel;
	}
}

void StickAccelerationXY::generateSetpoints(Vector2f stick_xy, float yaw, float yaw_sp, const Vector3f &pos,
		const Vector2f &vel_sp_feedback, float dt)
{
	const float vel_manual = _param_mpc_vel_manual.get();
	_velocity_slew_rate_xy.setSlewRate(_param_mpc_acc_hor.get());
	// The slew rate makes a changed constraint act gradually, while the outer minimum applies a
	// lowered manual speed at once.
	const float velocity_scale = fminf(vel_manual, _velocity_slew_rate_xy.update(
			fminf(_velocity_constraint, vel_manual), dt));
	_velocity_constraint = vel_manual;

	// a zero speed limit stops the vehicle; no division by it
	const float acceleration_scale = vel_manual > FLT_EPSILON ? 2.f * _param_mpc_acc_hor.get() * velocity_scale /
					 vel_manual : 0.f;

	Sticks::limitStickUnitLengthXY(stick_xy);

	if (_param_mpc_vel_man_side.get() >= 0.f && vel_manual > FLT_EPSILON) {
		stick_xy(1) *= _param_mpc_vel_man_side.get() / vel_manual;
	}

	if (_param_mpc_vel_man_back.get() >= 0.f && stick_xy(0) < 0.f && vel_manual > FLT_EPSILON) {
		stick_xy(0) *= _param_mpc_vel_man_back.get() / vel_manual;
	}

	Sticks::rotateIntoHeadingFrameXY(stick_xy, yaw, yaw_sp);
	_acceleration_setpoint = stick_xy * acceleration_scale;

	if (_collision_prevention.is_active()) {
		_collision_prevention.modifySetpoint(_acceleration_setpoint, _velocity_setpoint);
	}

	// Drag equals the full-stick acceleration at the top speed, so the speed settles there. With 3
	// m/s^2 and 10 m/s the stick gives 6 m/s^2 and the scale is 0.6, which at 10 m/s is again 6
	// m/s^2.
	const float drag_scale = velocity_scale > FLT_EPSILON ? acceleration_scale / velocity_scale : 0.f;
	Vector2f drag = calculateDrag(Vector2f(drag_scale, drag_scale), dt, stick_xy, _velocity_setpoint);

	// stopped exactly instead of oscillating about zero
	const bool accelerating = _acceleration_setpoint.norm_squared() > 0.f
				  && math::sign(_acceleration_setpoint(0)) == math::sign(_acceleration_setpoint_prev(0))
				  && math::sign(_acceleration_setpoint(1)) == math::sign(_acceleration_setpoint_prev(1));

	// True when drag would carry the speed past zero within this step: with dt = 0.02 and a drag
	// of 4 m/s^2, that is below 0.08 m/s. lockPosition takes a lock only at exactly zero.
	if (!accelerating && _velocity_setpoint.norm_squared() < dt * dt * drag.norm_squared()) {
		_velocity_setpoint.setZero();
		drag.setZero();
	}

	_acceleration_setpoint -= drag;
	applyJerkLimit(dt);
	applyTiltLimit(_acceleration_setpoint);
	// Integrating after both limits keeps the velocity consistent with the acceleration that is
	// handed out.
	_velocity_setpoint += _acceleration_setpoint * dt;
	lockPosition(pos, vel_sp_feedback);
	_acceleration_setpoint_prev = _acceleration_setpoint;
}

void StickAccelerationXY::getSetpoints(Vector3f &pos_sp, Vector3f &vel_sp, Vector3f &acc_sp) const
{
	pos_sp(0) = _position_setpoint(0);
	pos_sp(1) = _position_setpoint(1);
	vel_sp(0) = _velocity_setpoint(0);
	vel_sp(1) = _velocity_setpoint(1);
	acc_sp(0) = _acceleration_setpoint(0);
	acc_sp(1) = _acceleration_setpoint(1);
}

Vector2f StickAccelerationXY::calculateDrag(Vector2f drag_coefficient, float dt, const Vector2f &stick_xy,
		const Vector2f &vel_sp)
{
	_brake_boost_filter.setParameters(dt, .8f);
	// Releasing the stick raises the drag smoothly to sqrt(manual speed), at least 2: about 3.2
	// times for 10 m/s. Any stick input brings it back to 1.
	const float target = stick_xy.norm_squared() < FLT_EPSILON ? fmaxf(sqrtf(_param_mpc_vel_manual.get()), 2.f) : 1.f;
	const float boost = _brake_boost_filter.update(target);
	drag_coefficient *= boost;

	const Vector2f vel_dir = vel_sp.unit_or_zero(1e-5f);
	float vel_norm = vel_sp.norm();

	if (vel_norm < 1.f) {
		// more drag at low speed
		vel_norm = sqrtf(vel_norm);
	}

	// Blends from linear drag at a boost of 1 to the low-speed form at 2 and above. There 0.25 m/s
	// is treated as 0.5 m/s, since purely linear drag would only creep towards zero.
	const float brake_scale = math::constrain(boost - 1.f, 0.f, 1.f);
	return drag_coefficient.emult(vel_dir * vel_norm * brake_scale + vel_sp * (1.f - brake_scale));
}

void StickAccelerationXY::applyJerkLimit(float dt)
{
	const Vector2f step_dir = (_acceleration_setpoint - _acceleration_setpoint_prev).unit_or_zero(1e-5f);
	// The jerk is split by the direction of the change, so both axes move in proportion: a change
	// of (3, 4) gets 0.6 and 0.8 of the limit.
	_acceleration_slew_rate_x.setSlewRate(fabsf(step_dir(0)) * _param_mpc_jerk_max.get());
	_acceleration_slew_rate_y.setSlewRate(fabsf(step_dir(1)) * _param_mpc_jerk_max.get());
	_acceleration_setpoint(0) = _acceleration_slew_rate_x.update(_acceleration_setpoint(0), dt);
	_acceleration_setpoint(1) = _acceleration_slew_rate_y.update(_acceleration_setpoint(1), dt);
}

void StickAccelerationXY::applyTiltLimit(Vector2f &acceleration)
{
	takeoff_status_s takeoff_status;

	// Without a new message the last tilt limit stays in force.
	if (_takeoff_status_sub.update(&takeoff_status)) {
		_tilt_limit = takeoff_status.tilt_limit;
	}

	const float max_acceleration = tanf(_tilt_limit) * kGravity;

	// Shortening the vector keeps its direction. A limit of 0.5 rad allows about 5.4 m/s^2.
	if (acceleration.norm() > max_acceleration) {
		acceleration = acceleration.unit_or_zero() * fmaxf(max_acceleration, 0.f);
	}
}

void StickAccelerationXY::lockPosition(const Vector3f &pos, const Vector2f &vel_sp_feedback)
{
	const float speed_squared = _velocity_setpoint.norm_squared();
	const bool locked = _position_setpoint.isAllFinite();

	// Leaving the lock takes a squared speed above FLT_EPSILON and taking it needs exactly zero;
	// in between, the present state is kept.
	if (speed_squared > FLT_EPSILON && locked) {
		resetPosition();

		if (vel_sp_feedback.isAllFinite()) {
			// continue from what the controller really commanded
			_velocity_setpoint = vel_sp_feedback;
		}

	} else if (speed_squared <= 0.f && !locked) {
		_position_setpoint = Vector2f(pos(0), pos(1));
	}
}
