/*
 * Steps the vertical plan and replans it towards the stick velocity, holding a position once the
 * motion has died out.
 */
#include "ManualVelocitySmoothingZ.hpp"

#include <float.h>

void ManualVelocitySmoothingZ::reset(float accel, float vel, float pos)
{
	_trajectory.reset(accel, vel, pos);
	_state = Trajectory{0.f, accel, vel, pos};
	resetPositionLock();
}

void ManualVelocitySmoothingZ::update(float dt, float velocity_target)
{
	// The step runs on the durations planned in the previous cycle; the limits and the lock must
	// be settled before the new plan is made.
	updateTrajectories(dt);
	updateTrajConstraints(velocity_target);
	checkPositionLock(velocity_target);
	_trajectory.updateDurations(velocity_target);
}

void ManualVelocitySmoothingZ::updateTrajectories(float dt)
{
	_trajectory.updateTraj(dt);
	_state.j = _trajectory.getCurrentJerk();
	_state.a = _trajectory.getCurrentAcceleration();
	_state.v = _trajectory.getCurrentVelocity();
	_state.x = _trajectory.getCurrentPosition();
}

void ManualVelocitySmoothingZ::updateTrajConstraints(float velocity_target)
{
	// A target of exactly 0 takes the downward limits.
	if (velocity_target < 0.f) {
		_trajectory.setMaxAccel(_max_accel_up);
		_trajectory.setMaxVel(_max_vel_up);

	} else {
		_trajectory.setMaxAccel(_max_accel_down);
		_trajectory.setMaxVel(_max_vel_down);
	}
}

void ManualVelocitySmoothingZ::checkPositionLock(float velocity_target)
{
	// Needs a centred stick and a plan nearly at rest. Returning early keeps the plan's position
	// from being pulled to the estimate, which would let the lock drift with it.
	if (fabsf(_state.v) < 0.1f && fabsf(_state.a) < 0.2f && fabsf(velocity_target) <= FLT_EPSILON) {
		_position_lock_active = true;
		_position_setpoint_locked = _state.x;
		return;
	}

	if (_position_lock_active) {
		// continue from what the controller really commanded
		_trajectory.setCurrentVelocity(_velocity_setpoint_feedback);
		_trajectory.setInitialVelocity(_velocity_setpoint_feedback);
		_state.v = _velocity_setpoint_feedback;
		resetPositionLock();
	}

	// While unlocked the plan follows the estimate, so a later lock starts near the real position.
	_trajectory.setCurrentPosition(_position_estimate);
	_trajectory.setInitialPosition(_position_estimate);
}
