/*
 * Each update plans from the wrapped heading to an unwrapped target, advances the plan and wraps
 * the result again.
 */
#include "HeadingSmoothing.hpp"

#include <matrix/math.hpp>

#include <math.h>

HeadingSmoothing::HeadingSmoothing()
{
	// A heading within ±π plus a turn of up to π can reach 2π, so this limit does not cut the
	// target.
	_velocity_smoothing.setMaxVel(6.2831855f);
}

void HeadingSmoothing::setHeading(float heading)
{
	const float wrapped = matrix::wrap_pi(heading);
	_velocity_smoothing.setCurrentVelocity(wrapped);
	_velocity_smoothing.setInitialVelocity(wrapped);
}

void HeadingSmoothing::reset(float heading, float heading_rate)
{
	setHeading(heading);

	// A non-finite rate leaves the previous rate in place.
	if (isfinite(heading_rate)) {
		_velocity_smoothing.setCurrentAcceleration(heading_rate);
		_velocity_smoothing.setInitialAcceleration(heading_rate);
	}
}

void HeadingSmoothing::update(float heading_setpoint, float time_elapsed)
{
	const float heading = _velocity_smoothing.getCurrentVelocity();
	// From 3.0 to -3.0 the difference of -6.0 wraps to 0.283, so the target is 3.283.
	const float target = heading + matrix::wrap_pi(heading_setpoint - heading);
	_velocity_smoothing.updateDurations(target);
	_velocity_smoothing.updateTraj(time_elapsed);
	setHeading(_velocity_smoothing.getCurrentVelocity());
}
