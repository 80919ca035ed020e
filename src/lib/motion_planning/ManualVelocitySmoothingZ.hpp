/*
 * The caller feeds in the position estimate and the commanded velocity, calls update(), and then
 * reads the state and the lock. The reset, move and set methods act on the plan and on the copied
 * state together, so that the getters agree with it.
 */
#pragma once
// Vertical stick velocity through a jerk-limited trajectory, with a position lock when at rest.

#include "VelocitySmoothing.hpp"

#include <math.h>

class ManualVelocitySmoothingZ
{
public:
	ManualVelocitySmoothingZ() = default;

	void reset(float accel, float vel, float pos);
	// NED: a negative target climbs.
	void update(float dt, float velocity_target);

	void setMaxJerk(float max_jerk) { _trajectory.setMaxJerk(max_jerk); }
	// The directional limits are only stored here; update() passes on the pair that matches the
	// sign of the target. The jerk limit goes straight to the trajectory.
	void setMaxAccelUp(float max_accel_up) { _max_accel_up = max_accel_up; }
	void setMaxAccelDown(float max_accel_down) { _max_accel_down = max_accel_down; }
	void setMaxVelUp(float max_vel_up) { _max_vel_up = max_vel_up; }
	void setMaxVelDown(float max_vel_down) { _max_vel_down = max_vel_down; }

	// Used only when a lock is released, as the velocity from which the plan continues.
	void setVelSpFeedback(float fb) { _velocity_setpoint_feedback = fb; }
	void setCurrentPositionEstimate(float pos) { _position_estimate = pos; }
	// Leaves the plan's initial velocity alone, unlike moveVelocity().
	void setCurrentVelocity(float vel)
	{
		_state.v = vel;
		_trajectory.setCurrentVelocity(vel);
	}
	void setCurrentPosition(float pos)
	{
		_state.x = pos;
		_trajectory.setCurrentPosition(pos);
	}
	// Moves the plan, the estimate and a held lock to pos.
	void movePosition(float pos)
	{
		setCurrentPosition(pos);
		_trajectory.setInitialPosition(pos);
		// Without this, the next update() while unlocked would put the plan back at the old
		// estimate.
		_position_estimate = pos;

		if (_position_lock_active) {
			_position_setpoint_locked = pos;
		}
	}
	// Moves the plan's velocity to vel.
	void moveVelocity(float vel)
	{
		setCurrentVelocity(vel);
		_trajectory.setInitialVelocity(vel);
	}

	float getCurrentJerk() const { return _state.j; }
	float getCurrentAcceleration() const { return _state.a; }
	float getCurrentVelocity() const { return _state.v; }
	float getCurrentPosition() const { return _state.x; }
	// NaN while moving
	float getLockedPosition() const { return _position_setpoint_locked; }

	bool isPositionLocked() const { return _position_lock_active; }
	void resetPositionLock()
	{
		_position_lock_active = false;
		// Flag and value change together, so NaN always goes with an inactive lock.
		_position_setpoint_locked = NAN;
	}

private:
	void updateTrajectories(float dt);
	void updateTrajConstraints(float velocity_target);
	void checkPositionLock(float velocity_target);

	VelocitySmoothing _trajectory;
	bool _position_lock_active{false};
	float _position_setpoint_locked{NAN};
	float _velocity_setpoint_feedback{0.f};
	// Has to be refreshed before each update(), as an unlocked plan takes its position from here.
	float _position_estimate{0.f};
	// Copied right after the trajectory step, so it does not show the later pull to the position
	// estimate.
	Trajectory _state{};
	float _max_accel_up{0.f};
	float _max_accel_down{0.f};
	float _max_vel_up{0.f};
	float _max_vel_down{0.f};
};
