/*
 * Plans one axis in three timed phases and replays them. updateDurations fixes the target, the
 * sign of the first jerk and the fastest phase times from the current state; timeSynchronization
 * may then lengthen the shorter plans. updateTraj adds to the elapsed time and evaluates the
 * phases from the saved initial state, so the durations, the direction and that state belong
 * together.
 */
#include "VelocitySmoothing.hpp"

#include <mathlib/math/Limits.hpp>

#include <float.h>
#include <math.h>

VelocitySmoothing::VelocitySmoothing(float initial_accel, float initial_vel, float initial_pos)
{
	reset(initial_accel, initial_vel, initial_pos);
}

void VelocitySmoothing::reset(float accel, float vel, float pos)
{
	_state.j = 0.f;
	_state.a = accel;
	_state.v = vel;
	_state.x = pos;
	_state_init = _state;
}

Trajectory VelocitySmoothing::evaluatePoly(float j, float a0, float v0, float x0, float t, int d)
{
	const float jt = d * j;
	const float t2 = t * t;
	Trajectory traj;
	traj.j = jt;
	traj.a = a0 + jt * t;
	traj.v = v0 + a0 * t + 0.5f * jt * t2;
	traj.x = x0 + v0 * t + 0.5f * a0 * t2 + (1.f / 6.f) * jt * t2 * t;
	return traj;
}

float VelocitySmoothing::computeVelAtZeroAcc() const
{
	// a zero jerk bound never brings the acceleration to zero: plan from the velocity itself
	if (fabsf(_state.a) > FLT_EPSILON && _max_jerk > FLT_EPSILON) {
		const float j_zero_acc = -math::sign(_state.a) * _max_jerk;
		const float t_zero_acc = -_state.a / j_zero_acc;
		// Equals v + a * |a| / (2 * jerk): with a = 2, v = 0 and jerk 4, the velocity still rises
		// to 0.5 while the acceleration fades.
		return _state.v + _state.a * t_zero_acc + 0.5f * j_zero_acc * t_zero_acc * t_zero_acc;
	}

	return _state.v;
}

int VelocitySmoothing::computeDirection() const
{
	// Comparing with the current velocity instead would keep accelerating until too late and
	// overshoot. A NaN target fails both tests below.
	const float delta = _vel_sp - computeVelAtZeroAcc();

	if (delta > 0.f) {
		return 1;
	}

	if (delta < 0.f) {
		return -1;
	}

	// already there (or no target): only the acceleration is brought to zero
	return static_cast<int>(math::sign(_state.a));
}

void VelocitySmoothing::updateDurations(float vel_setpoint)
{
	_vel_sp = math::constrain(vel_setpoint, -_max_vel, _max_vel);
	_local_time = 0.f;
	// Time zero and the initial state must change together, since updateTraj measures its elapsed
	// time from this state.
	_state_init = _state;
	_direction = computeDirection();
	updateDurationsMinimizeTotalTime();
}

float VelocitySmoothing::saturateT1ForAccel(float a0, float j, float T1) const
{
	const float a1 = a0 + j * T1;

	if (a1 > _max_accel) {
		return (_max_accel - a0) / j;
	}

	if (a1 < -_max_accel) {
		return (-_max_accel - a0) / j;
	}

	return T1;
}

float VelocitySmoothing::computeT1(float a0, float v3, float j) const
{
	// With a1 the acceleration after T1, phases T1 and T3 alone change the velocity by (a1^2 -
	// a0^2 / 2) / j. Solving for a1 gives plus or minus half of sqrt(delta), and T1 is (a1 - a0) /
	// j.
	float delta = 2.f * a0 * a0 + 4.f * j * v3;

	// below zero only by rounding on the braking curve: the plan is to brake now, not a cycle late
	if (delta < 0.f) {
		delta = 0.f;
	}

	const float sqrt_delta = sqrtf(delta);
	const float T1_plus = (-a0 + 0.5f * sqrt_delta) / j;
	const float T1_minus = (-a0 - 0.5f * sqrt_delta) / j;
	const float T3_plus = a0 / j + T1_plus;
	const float T3_minus = a0 / j + T1_minus;

	float T1 = 0.f;

	if (T1_plus >= 0.f && T3_plus >= 0.f) {
		T1 = T1_plus;

	} else if (T1_minus >= 0.f && T3_minus >= 0.f) {
		T1 = T1_minus;
	}

	// Cutting T1 at the acceleration bound leaves some velocity change undone, which computeT2
	// makes up at constant acceleration.
	T1 = saturateT1ForAccel(a0, j, T1);
	return T1 > 0.f ? T1 : 0.f;
}

float VelocitySmoothing::computeT2(float T1, float T3, float a0, float v3, float j) const
{
	const float a1 = a0 + j * T1;

	if (fabsf(a1) <= FLT_EPSILON) {
		return 0.f;
	}

	// The velocity gained in T1 and T3; what is missing from v3 is spread over T2 at a1. With no
	// acceleration to hold, T2 stays zero, which also avoids dividing by zero.
	const float f = a0 * T1 + 0.5f * j * T1 * T1 + a0 * T3 + j * T1 * T3 - 0.5f * j * T3 * T3;
	const float T2 = (v3 - f) / a1;
	return T2 > 0.f ? T2 : 0.f;
}

void VelocitySmoothing::updateDurationsMinimizeTotalTime()
{
	const float jerk_max_T1 = _direction * _max_jerk;

	if (fabsf(jerk_max_T1) <= FLT_EPSILON) {
		_T1 = _T2 = _T3 = 0.f;
		return;
	}

	const float a0 = _state.a;
	const float delta_v = _vel_sp - _state.v;

	_T1 = computeT1(a0, delta_v, jerk_max_T1);
	// T3 takes the acceleration reached after T1 back to zero, so it depends on the already
	// saturated T1.
	_T3 = fmaxf(a0 / jerk_max_T1 + _T1, 0.f);
	_T2 = computeT2(_T1, _T3, a0, delta_v, jerk_max_T1);
}

bool VelocitySmoothing::updateDurationsGivenTotalTime(float T123)
{
	const float j = _direction * _max_jerk;

	if (fabsf(j) <= FLT_EPSILON) {
		_T1 = _T2 = _T3 = 0.f;
		return true;
	}

	const float a0 = _state.a;
	const float v0 = _state.v;
	// Here T2 is whatever T1 and T3 leave of the total. With jerk 1, a velocity change of 0.25
	// from rest and 3 s, delta is 9 - 1 = 8, giving T1 = T3 = 0.086 and T2 = 2.83.
	const float delta = j * j * T123 * T123 + 2.f * T123 * a0 * j - a0 * a0 - 4.f * j * (_vel_sp - v0);

	if (!(delta >= 0.f)) {
		return false;
	}

	const float sqrt_delta = sqrtf(delta);
	const float T1_plus = fmaxf(0.f, -(a0 - j * T123 + sqrt_delta) / (2.f * j));
	const float T1_minus = fmaxf(0.f, -(a0 - j * T123 - sqrt_delta) / (2.f * j));
	const float T3_plus = a0 / j + T1_plus;
	const float T3_minus = a0 / j + T1_minus;

	float T1;

	if (T1_plus >= 0.f && T3_plus >= 0.f && T1_plus + T3_plus <= T123) {
		T1 = T1_plus;

	} else if (T1_minus >= 0.f && T3_minus >= 0.f && T1_minus + T3_minus <= T123) {
		T1 = T1_minus;

	} else {
		return false;
	}

	T1 = saturateT1ForAccel(a0, j, T1);
	_T1 = T1;
	_T3 = fmaxf(a0 / j + T1, 0.f);
	_T2 = fmaxf(T123 - _T1 - _T3, 0.f);
	return true;
}

void VelocitySmoothing::updateTraj(float dt, float time_stretch)
{
	_local_time += dt * time_stretch;
	float remaining = _local_time;

	const float t1 = fminf(remaining, _T1);
	// Starts again from the initial state over the whole elapsed time, so one call may cross
	// several phases; the following phases continue from the state computed here.
	_state = evaluatePoly(_max_jerk, _state_init.a, _state_init.v, _state_init.x, t1, _direction);
	remaining -= t1;

	if (remaining > 0.f) {
		const float t2 = fminf(remaining, _T2);
		_state = evaluatePoly(0.f, _state.a, _state.v, _state.x, t2, 0);
		remaining -= t2;
	}

	if (remaining > 0.f) {
		const float t3 = fminf(remaining, _T3);
		_state = evaluatePoly(_max_jerk, _state.a, _state.v, _state.x, t3, -_direction);
		remaining -= t3;
	}

	if (remaining > 0.f) {
		// After the plan, the acceleration is passed as exactly zero, dropping what rounding left
		// of it, and the velocity is held.
		_state = evaluatePoly(0.f, 0.f, _state.v, _state.x, remaining, 0);
	}
}

void VelocitySmoothing::timeSynchronization(VelocitySmoothing *traj, int n_traj)
{
	float desired_time = 0.f;
	int longest = 0;

	for (int i = 0; i < n_traj; i++) {
		const float T123 = traj[i].getTotalTime();

		if (T123 > desired_time) {
			desired_time = T123;
			longest = i;
		}
	}

	// The longest plan is already as fast as its limits allow, so the others adapt to it. If all
	// are idle there is nothing to stretch.
	if (desired_time > FLT_EPSILON) {
		for (int i = 0; i < n_traj; i++) {
			if (i != longest && traj[i].getTotalTime() < desired_time) {
				// an axis that cannot be stretched to that length keeps its own plan
				traj[i].updateDurationsGivenTotalTime(desired_time);
			}
		}
	}
}
