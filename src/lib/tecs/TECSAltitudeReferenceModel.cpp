/*
 * Runs two trajectory generators, of which the altitude one holds the reference that callers read.
 * A finite height-rate setpoint goes through the rate generator first; until that locks a
 * position, the altitude generator is pinned to the measured altitude. A locked position or an
 * altitude setpoint becomes a target that the altitude generator approaches under jerk,
 * acceleration and rate limits.
 */
#include "TECSAltitudeReferenceModel.hpp"

#include "TECSAirspeedFilter.hpp"

#include <lib/mathlib/mathlib.h>

#include <math.h>

void TECSAltitudeReferenceModel::initialize(const AltitudeReferenceState &state)
{
	const float alt = isfinite(state.alt) ? state.alt : 0.f;
	const float alt_rate = isfinite(state.alt_rate) ? state.alt_rate : 0.f;
	_alt_control_traj_generator.reset(0.f, alt_rate, alt);
	_velocity_control_traj_generator.reset(0.f, alt_rate, alt);
}

void TECSAltitudeReferenceModel::update(float dt, const AltitudeReferenceState &setpoint, float altitude,
					float height_rate, const Param &param)
{
	if (!tecsTimeStepValid(dt)) {
		return;
	}

	if (!isfinite(altitude)) {
		altitude = 0.f;
	}

	// The rate generator works up positive: its "up" limits (negative NED target) apply to sinking.
	_velocity_control_traj_generator.setMaxJerk(param.jerk_max);
	_velocity_control_traj_generator.setMaxAccelUp(param.vert_accel_limit);
	_velocity_control_traj_generator.setMaxAccelDown(param.vert_accel_limit);
	_velocity_control_traj_generator.setMaxVelUp(param.max_sink_rate);
	_velocity_control_traj_generator.setMaxVelDown(param.max_climb_rate);
	_velocity_control_traj_generator.setVelSpFeedback(setpoint.alt_rate);

	_alt_control_traj_generator.setMaxJerk(param.jerk_max);
	_alt_control_traj_generator.setMaxAccel(param.vert_accel_limit);
	// This generator has one limit for both directions, so it gets the larger; the separate climb
	// and sink limits are applied to velocity_setpoint below.
	_alt_control_traj_generator.setMaxVel(fmaxf(param.max_climb_rate, param.max_sink_rate));

	float target_altitude;

	// The height rate wins when both setpoints are finite.
	if (isfinite(setpoint.alt_rate)) {
		_velocity_control_traj_generator.setCurrentPositionEstimate(altitude);
		_velocity_control_traj_generator.update(dt, setpoint.alt_rate);
		const float locked = _velocity_control_traj_generator.getLockedPosition();

		if (!isfinite(locked)) {
			const float velocity = _velocity_control_traj_generator.getCurrentVelocity();
			// Keeping this generator at the present altitude and smoothed rate lets the approach
			// to a locked position start without a jump.
			_alt_control_traj_generator.setCurrentPosition(altitude);
			_alt_control_traj_generator.setCurrentVelocity(velocity);
			_alt_control_traj_generator.setInitialPosition(altitude);
			_alt_control_traj_generator.setInitialVelocity(velocity);
			_height_rate_setpoint_direct = velocity;
			return;
		}

		target_altitude = locked;

	} else if (isfinite(setpoint.alt)) {
		// Keeps the unused rate generator at the measured height rate, so that a later switch to
		// rate control starts from there.
		_velocity_control_traj_generator.reset(0.f, height_rate, setpoint.alt);
		target_altitude = setpoint.alt;

	} else {
		_velocity_control_traj_generator.reset(0.f, 0.f, altitude);
		target_altitude = altitude;
	}

	const float climb = fminf(param.target_climbrate, param.max_climb_rate);
	const float sink = fminf(param.target_sinkrate, param.max_sink_rate);
	const float delta = target_altitude - _alt_control_traj_generator.getCurrentPosition();
	const float accel = param.vert_accel_limit;
	// Solves v * v + b * v = 2 * accel * |delta|, the speed from which the reference can still
	// stop at the target, with b allowing for the jerk limit. With accel 7 and jerk 20, b is 9.8:
	// 1 m away gives about 1.27 m/s, while 100 m gives about 32.8 m/s, which the climb limit then
	// cuts.
	const float b = param.jerk_max > 0.f ? 4.f * accel * accel / param.jerk_max : 0.f;
	const float speed = fmaxf((sqrtf(b * b + 8.f * accel * fabsf(delta)) - b) * 0.5f, 0.f);
	const float velocity_setpoint = math::constrain(delta < 0.f ? -speed : speed, -sink, climb);

	_alt_control_traj_generator.updateDurations(velocity_setpoint);
	_alt_control_traj_generator.updateTraj(dt, 1.f);
	// NaN makes the controller use its altitude loop instead of a direct rate.
	_height_rate_setpoint_direct = NAN;
}
