/*
 * Turns waypoints into a smooth plan in two stages: a raw velocity setpoint aimed at the target or
 * at a point on the leg, then three jerk-limited axis trajectories that chase it. Aim and speed
 * limits are measured from the planned state, not from the vehicle, whose position only slows the
 * plan's clock when it lags. A call first advances the plan left by the previous call and then
 * replans, so a new setpoint shows in the smoothed output one call later.
 */
#include "PositionSmoothing.hpp"

#include "TrajectoryConstraints.hpp"

#include <mathlib/math/Limits.hpp>

#include <float.h>
#include <math.h>

using matrix::Vector2f;
using matrix::Vector3f;

void PositionSmoothing::_generateSetpoints(const Vector3f &position, const Vector3f (&waypoints)[3],
		bool is_single_waypoint, const Vector3f &feedforward_velocity, float delta_time,
		bool force_zero_velocity_setpoint, PositionSmoothingSetpoints &out)
{
	Vector3f velocity_setpoint(0.f, 0.f, 0.f);

	if (!force_zero_velocity_setpoint) {
		velocity_setpoint = _generateVelocitySetpoint(waypoints, is_single_waypoint, feedforward_velocity);
	}

	out.unsmoothed_velocity = velocity_setpoint;
	_generateTrajectory(position, velocity_setpoint, delta_time, out);
}

// Takes the components as they come, so the arguments must be finite; the forceSet methods below
// skip those that are not.
void PositionSmoothing::reset(const Vector3f &acceleration, const Vector3f &velocity, const Vector3f &position)
{
	for (int i = 0; i < 3; i++) {
		_trajectory[i].reset(acceleration(i), velocity(i), position(i));
	}
}

void PositionSmoothing::forceSetPosition(const Vector3f &position)
{
	for (int i = 0; i < 3; i++) {
		if (isfinite(position(i))) {
			// updateTraj evaluates the plan from the initial state, so a position written to the
			// current state alone would be lost at the next step.
			_trajectory[i].setCurrentPosition(position(i));
			_trajectory[i].setInitialPosition(position(i));
		}
	}
}

void PositionSmoothing::forceSetVelocity(const Vector3f &velocity)
{
	for (int i = 0; i < 3; i++) {
		if (isfinite(velocity(i))) {
			_trajectory[i].setCurrentVelocity(velocity(i));
			_trajectory[i].setInitialVelocity(velocity(i));
		}
	}
}

void PositionSmoothing::forceSetAcceleration(const Vector3f &acceleration)
{
	for (int i = 0; i < 3; i++) {
		if (isfinite(acceleration(i))) {
			_trajectory[i].setCurrentAcceleration(acceleration(i));
			_trajectory[i].setInitialAcceleration(acceleration(i));
		}
	}
}

void PositionSmoothing::_generateTrajectory(const Vector3f &position, const Vector3f &velocity_setpoint,
		float delta_time, PositionSmoothingSetpoints &out)
{
	// A setpoint that is not finite skips the cycle: the plan does not advance and out keeps its
	// values, apart from unsmoothed_velocity, which the caller has already written.
	if (!velocity_setpoint.isAllFinite()) {
		return;
	}

	// the plan waits for a vehicle that lags behind it along its motion
	const Vector2f position_xy(position(0), position(1));
	const Vector2f error = getCurrentPositionXY() - position_xy;
	float time_stretch = 1.f;

	// The error points from the vehicle to the plan, so a dot product of zero or more means a
	// lagging vehicle or a plan at rest. With 4 m allowed, a 2 m lag halves the time step and 4 m
	// or more freezes it. A zero limit turns the wait off and avoids the division.
	if (_max_allowed_horizontal_error > FLT_EPSILON && error.dot(getCurrentVelocityXY()) >= 0.f) {
		time_stretch = 1.f - math::constrain(error.norm() / _max_allowed_horizontal_error, 0.f, 1.f);
	}

	for (int i = 0; i < 3; i++) {
		_trajectory[i].updateTraj(delta_time, time_stretch);
		out.jerk(i) = _trajectory[i].getCurrentJerk();
		out.acceleration(i) = _trajectory[i].getCurrentAcceleration();
		out.velocity(i) = _trajectory[i].getCurrentVelocity();
		out.position(i) = _trajectory[i].getCurrentPosition();
	}

	// Replanning starts from the state just reached, so it must follow the step above;
	// synchronisation in turn needs the fastest plan of all three axes.
	for (int i = 0; i < 3; i++) {
		_trajectory[i].updateDurations(velocity_setpoint(i));
	}

	VelocitySmoothing::timeSynchronization(_trajectory, 3);
}

// Adds to a finite feed-forward, or replaces one that is not finite so that it cannot spoil the
// sum.
static void addComponent(Vector3f &result, const Vector3f &feedforward, int i, float value)
{
	result(i) = isfinite(feedforward(i)) ? feedforward(i) + value : value;
}

Vector3f PositionSmoothing::_generateVelocitySetpoint(const Vector3f (&waypoints)[3], bool is_single_waypoint,
		const Vector3f &feedforward)
{
	const Vector3f &target = waypoints[1];
	const bool xy_finite = isfinite(target(0)) && isfinite(target(1));
	const bool z_finite = isfinite(target(2));
	Vector3f result = feedforward;

	// Without a full horizontal target, x and y keep the feed-forward even when it is NaN, and
	// _generateTrajectory then skips the cycle.
	if (!xy_finite) {
		if (z_finite) {
			addComponent(result, feedforward, 2,
				     math::sign(target(2) - getCurrentPositionZ()) * _getMaxZSpeed(waypoints));
		}

		return result;
	}

	const Vector3f crossing = is_single_waypoint ? target : _getCrossingPoint(waypoints);

	if (!z_finite) {
		const Vector2f u = (Vector2f(crossing(0), crossing(1)) - getCurrentPositionXY()).unit_or_zero(1e-5f);
		float speed = _getMaxXYSpeed(waypoints);

		// During a turn the speed may drop but not rise above the last value computed outside one.
		if (_isTurning(target)) {
			speed = fminf(_max_speed_previous, speed);

		} else {
			_max_speed_previous = speed;
		}

		addComponent(result, feedforward, 0, u(0) * speed);
		addComponent(result, feedforward, 1, u(1) * speed);
		return result;
	}

	const Vector3f u = (crossing - getCurrentPosition()).unit_or_zero(1e-5f);
	float xy_speed = _getMaxXYSpeed(waypoints);
	const float z_speed = _getMaxZSpeed(waypoints);

	if (is_single_waypoint || !_isTurning(target)) {
		_max_speed_previous = xy_speed;

	} else {
		xy_speed = fminf(_max_speed_previous, xy_speed);
	}

	// The vector starts long enough for both limits and is then shortened along its direction.
	// With limits 5 (xy) and 3 (z) and u = (0.8, 0, -0.6), it starts as (4.66, 0, -3.5); z is too
	// fast, and scaling gives (4, 0, -3).
	Vector3f v = u * sqrtf(xy_speed * xy_speed + z_speed * z_speed);
	math::trajectory::clampToXYNorm(v, xy_speed, 0.5f);
	math::trajectory::clampToZNorm(v, z_speed, 0.5f);

	for (int i = 0; i < 3; i++) {
		addComponent(result, feedforward, i, v(i));
	}

	return result;
}

bool PositionSmoothing::_isTurning(const Vector3f &target) const
{
	const Vector2f vel_traj_xy = getCurrentVelocityXY();
	const Vector2f pos_to_target = Vector2f(target(0), target(1)) - getCurrentPositionXY();
	const float cos_align = vel_traj_xy.unit_or_zero(1e-5f).dot(pos_to_target.unit_or_zero(1e-5f));

	// The limits mean a planned speed above 0.2 m/s and a course more than about 11 degrees off
	// the target. Inside the acceptance radius the bearing changes too quickly to tell a turn.
	return vel_traj_xy.norm_squared() > 0.040000003f && cos_align < 0.98f
	       && pos_to_target.norm_squared() > _target_acceptance_radius * _target_acceptance_radius;
}

Vector3f PositionSmoothing::_getCrossingPoint(const Vector3f (&waypoints)[3]) const
{
	return _isTurning(waypoints[1]) ? _getL1Point(waypoints) : waypoints[1];
}

Vector3f PositionSmoothing::_getL1Point(const Vector3f (&waypoints)[3]) const
{
	const Vector3f &previous = waypoints[0];
	const Vector3f &target = waypoints[1];
	const Vector3f planned = getCurrentPosition();
	const Vector3f u = (target - previous).unit_or_zero(1e-5f);
	const Vector3f closest = previous + u * (planned - previous).dot(u);
	const float d = (closest - planned).norm();
	const float l1 = fmaxf(_target_acceptance_radius, 5.f);

	// The aim point lies l1 away from the planned position, further along the leg: 3 m off the
	// line with l1 = 5 gives sqrt(25 - 9) = 4 m past the closest point. Beyond l1 no such point
	// exists, and the plan heads for the line itself.
	if (d < l1) {
		return closest + u * sqrtf(l1 * l1 - d * d);
	}

	return closest;
}

float PositionSmoothing::_getMaxXYSpeed(const Vector3f (&waypoints)[3]) const
{
	math::trajectory::VehicleDynamicLimits limits{};
	limits.z_accept_rad = _vertical_acceptance_radius;
	limits.xy_accept_rad = _target_acceptance_radius;
	limits.max_acc_xy = _trajectory[0].getMaxAccel();
	limits.max_jerk = _trajectory[0].getMaxJerk();
	limits.max_speed_xy = _cruise_speed;
	limits.max_acc_xy_radius_scale = _horizontal_trajectory_gain;

	// Works backwards from a stop at the last waypoint, which is passed as both target and next:
	// this is the speed at waypoints[1] that can still brake to zero over the second leg. It then
	// caps the speed through the corner below.
	const float exit_speed = math::trajectory::computeStartXYSpeedFromWaypoints(waypoints[1], waypoints[2],
				 waypoints[2], 0.f, limits);
	return math::trajectory::computeStartXYSpeedFromWaypoints(getCurrentPosition(), waypoints[1], waypoints[2],
			exit_speed, limits);
}

float PositionSmoothing::_getMaxZSpeed(const Vector3f (&waypoints)[3]) const
{
	const Vector3f planned = getCurrentPosition();
	const Vector3f &target = waypoints[1];
	const Vector3f &next = waypoints[2];
	const Vector2f start_2d(Vector2f(planned(0), planned(1)).norm(), planned(2));
	const Vector2f target_2d(Vector2f(target(0), target(1)).norm(), target(2));
	const Vector2f next_2d(Vector2f(next(0), next(1)).norm(), next(2));

	const float max_vel_z = _trajectory[2].getMaxVel();
	const float max_acc_z = _trajectory[2].getMaxAccel();
	float arrival_z_speed = 0.f;

	if (fabsf(target(2) - next(2)) > 0.001f) {
		const Vector2f u_in = (target_2d - start_2d).unit_or_zero();
		const Vector2f u_out = (target_2d - next_2d).unit_or_zero();
		// The inner clamp keeps rounding from pushing acosf outside its domain. The outer one
		// stops just short of pi, where tanf(alpha / 2) could turn negative and make the square
		// root NaN.
		const float alpha = math::constrain(acosf(math::constrain(u_in.dot(u_out), -1.f, 1.f)), 0.f, 3.1415925f);
		arrival_z_speed = fminf(max_vel_z, sqrtf(_vertical_acceptance_radius * max_acc_z * tanf(alpha / 2.f)));
	}

	return fminf(max_vel_z, math::trajectory::computeMaxSpeedFromDistance(_trajectory[2].getMaxJerk(), max_acc_z,
			fabsf(target(2) - planned(2)), arrival_z_speed));
}
