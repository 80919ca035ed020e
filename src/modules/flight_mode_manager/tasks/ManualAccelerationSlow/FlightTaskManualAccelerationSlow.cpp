/*
 * Works out horizontal, vertical and yaw-rate limits each cycle, hands them to the stick helpers
 * and then runs the acceleration task under them. Each limit starts from its parameter maximum, is
 * replaced by a finite message value, and is then scaled by a mapped aux input; the slow default
 * applies only if neither source was active. The gimbal step comes last and reuses the resulting
 * yaw rate.
 */
#include "FlightTaskManualAccelerationSlow.hpp"

#include <mathlib/math/Functions.hpp>
#include <mathlib/math/Limits.hpp>

#include <float.h>

// Out-of-range mappings are clamped, so 9 reads the sixth input. Zero means unmapped and would
// read the first one, so callers test for it beforehand.
float FlightTaskManualAccelerationSlow::aux(int32_t mapping) const
{
	const int index = math::constrain(int(mapping), 1, 6) - 1;
	return _sticks.getAux()[index];
}

// Interpolates a factor between lower_bound / limit and 1. With limit 10 and lower bound 2, aux at
// 0 gives 0.6 and so 6. The epsilon avoids division by zero, and a non-finite aux value leaves the
// limit unscaled.
float FlightTaskManualAccelerationSlow::scaleByAux(int32_t mapping, float limit, float lower_bound) const
{
	const float min_to_current = lower_bound / fmaxf(limit, FLT_EPSILON);
	const float scale = math::interpolate(aux(mapping), -1.f, 1.f, min_to_current, 1.f);
	return isfinite(scale) ? limit * scale : limit;
}

bool FlightTaskManualAccelerationSlow::update()
{
	float horizontal = _param_mpc_vel_manual.get();
	float up = _param_mpc_z_vel_max_up.get();
	float down = _param_mpc_z_vel_max_dn.get();
	float yaw_rate = math::radians(_param_mpc_man_y_max.get());

	// The zero-initialised message holds finite zeros that would pass as real limits, hence the
	// flag. Once it is set, the last message stays in force, and a NAN field in it frees that
	// axis.
	if (_velocity_limits_sub.update(&_velocity_limits)) {
		_velocity_limits_received_before = true;
	}

	bool horizontal_limited = false;
	bool vertical_limited = false;
	bool yaw_rate_limited = false;

	if (_velocity_limits_received_before) {
		if (isfinite(_velocity_limits.horizontal_velocity)) {
			horizontal = fmaxf(_velocity_limits.horizontal_velocity, _param_mc_slow_min_hvel.get());
			horizontal_limited = true;
		}

		if (isfinite(_velocity_limits.vertical_velocity)) {
			up = down = fmaxf(_velocity_limits.vertical_velocity, _param_mc_slow_min_vvel.get());
			vertical_limited = true;
		}

		if (isfinite(_velocity_limits.yaw_rate)) {
			yaw_rate = fmaxf(_velocity_limits.yaw_rate, math::radians(_param_mc_slow_min_yawr.get()));
			yaw_rate_limited = true;
		}
	}

	// Scales whatever limit is in force, so message and aux combine: a message value of 5 with a
	// minimum of 1 and aux centred gives 3.
	if (_param_mc_slow_map_hvel.get() != 0) {
		horizontal = scaleByAux(_param_mc_slow_map_hvel.get(), horizontal, _param_mc_slow_min_hvel.get());
		horizontal_limited = true;
	}

	if (_param_mc_slow_map_vvel.get() != 0) {
		up = scaleByAux(_param_mc_slow_map_vvel.get(), up, _param_mc_slow_min_vvel.get());
		down = scaleByAux(_param_mc_slow_map_vvel.get(), down, _param_mc_slow_min_vvel.get());
		vertical_limited = true;
	}

	if (_param_mc_slow_map_yawr.get() != 0) {
		yaw_rate = scaleByAux(_param_mc_slow_map_yawr.get(), yaw_rate, math::radians(_param_mc_slow_min_yawr.get()));
		yaw_rate_limited = true;
	}

	// The parameter maximum is only the starting value for the sources above; with none active it
	// gives way to the slow default.
	if (!horizontal_limited) {
		horizontal = _param_mc_slow_def_hvel.get();
	}

	if (!vertical_limited) {
		up = down = _param_mc_slow_def_vvel.get();
	}

	if (!yaw_rate_limited) {
		yaw_rate = math::radians(_param_mc_slow_def_yawr.get());
	}

	// The limits have to be in place before the parent update, which generates the setpoints from
	// them. For the vertical pair, _scaleSticks also applies the parameter maximums.
	_stick_acceleration_xy.setVelocityConstraint(horizontal);
	_velocity_constraint_up = up;
	_velocity_constraint_down = down;
	_stick_yaw.setYawspeedConstraint(yaw_rate);

	const bool ret = FlightTaskManualAcceleration::update();
	// Runs after the parent update because it overwrites the yaw setpoints written there.
	updateGimbal(yaw_rate);
	return ret;
}

void FlightTaskManualAccelerationSlow::updateGimbal(float yaw_rate)
{
	// If no takeoff status can be copied, the vehicle counts as not flying and gimbal control is
	// released.
	takeoff_status_s takeoff_status{};
	const bool in_flight = _takeoff_status_sub.copy(&takeoff_status)
			       && takeoff_status.takeoff_state == takeoff_status_s::TAKEOFF_STATE_FLIGHT;

	if (!_gimbal.checkForTelemetry(_time_stamp_current) || !in_flight) {
		_gimbal.releaseGimbalControlIfNeeded();
		return;
	}

	_gimbal.acquireGimbalControlIfNeeded();
	const float pitch_rate = _param_mc_slow_map_ptch.get() != 0 ? aux(_param_mc_slow_map_ptch.get()) * yaw_rate : 0.f;
	const float yaw_stick = _sticks.getYaw();
	// The NAN quaternion and roll rate leave those unspecified, so the command consists of pitch
	// and yaw rates only.
	_gimbal.publishGimbalManagerSetAttitude(Gimbal::FLAGS_ALL_AXES_LOCKED, matrix::Quatf(NAN, NAN, NAN, NAN),
						matrix::Vector3f(NAN, pitch_rate, yaw_rate * yaw_stick));
	// Vehicle and gimbal receive the same yaw rate, so they turn together.
	_yawspeed_setpoint = yaw_rate * yaw_stick;

	// This is an exact comparison: any extra or missing flag leaves the yaw setpoint of the parent
	// update in place.
	if (_gimbal.telemetryFlags() == Gimbal::FLAGS_ALL_AXES_LOCKED) {
		// the vehicle turns with the gimbal
		_yaw_setpoint = _gimbal.telemetryYaw();
	}
}
