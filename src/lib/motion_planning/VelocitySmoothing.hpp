#pragma once
// Time-optimal jerk-limited trajectory of one axis towards a target velocity: constant jerk (T1),
// constant acceleration (T2), opposite jerk (T3), then constant velocity.

struct Trajectory {
	float j; // jerk
	float a; // acceleration
	float v; // velocity
	float x; // position
};

class VelocitySmoothing
{
public:
	VelocitySmoothing(float initial_accel = 0.f, float initial_vel = 0.f, float initial_pos = 0.f);

	void reset(float accel, float vel, float pos);

	// Plans from the current state; once per cycle, before updateTraj.
	void updateDurations(float vel_setpoint);

	// Advances dt * time_stretch along the plan.
	void updateTraj(float dt, float time_stretch = 1.f);

	// Stretches every plan shorter than the longest to the longest duration.
	static void timeSynchronization(VelocitySmoothing *traj, int n_traj);

	float getMaxJerk() const { return _max_jerk; }
	void setMaxJerk(float max_jerk) { _max_jerk = max_jerk; }
	float getMaxAccel() const { return _max_accel; }
	void setMaxAccel(float max_accel) { _max_accel = max_accel; }
	float getMaxVel() const { return _max_vel; }
	void setMaxVel(float max_vel) { _max_vel = max_vel; }

	float getCurrentJerk() const { return _state.j; }
	float getCurrentAcceleration() const { return _state.a; }
	void setCurrentAcceleration(float a) { _state.a = a; }
	float getCurrentVelocity() const { return _state.v; }
	void setCurrentVelocity(float v) { _state.v = v; }
	float getCurrentPosition() const { return _state.x; }
	void setCurrentPosition(float x) { _state.x = x; }

	// The state the running plan started from (taken by updateDurations).
	void setInitialAcceleration(float a) { _state_init.a = a; }
	void setInitialVelocity(float v) { _state_init.v = v; }
	void setInitialPosition(float x) { _state_init.x = x; }

	float getVelSp() const { return _vel_sp; }
	float getT1() const { return _T1; }
	float getT2() const { return _T2; }
	float getT3() const { return _T3; }
	float getTotalTime() const { return _T1 + _T2 + _T3; }

	static Trajectory evaluatePoly(float j, float a0, float v0, float x0, float t, int d);

private:
	float computeVelAtZeroAcc() const;
	int computeDirection() const;
	void updateDurationsMinimizeTotalTime();
	// False (plan unchanged) when no plan of that length reaches the target.
	bool updateDurationsGivenTotalTime(float T123);
	float computeT1(float a0, float v3, float j) const;
	float saturateT1ForAccel(float a0, float j, float T1) const;
	float computeT2(float T1, float T3, float a0, float v3, float j) const;

	float _vel_sp{0.f};
	float _max_jerk{0.f};
	float _max_accel{0.f};
	float _max_vel{0.f};
	Trajectory _state{};
	int _direction{0};
	Trajectory _state_init{};
	float _T1{0.f};
	float _T2{0.f};
	float _T3{0.f};
	float _local_time{0.f};
};
