/*
 * Turns the sticks into a climb rate, a tilt and a yaw rate, and locks height or ground distance
 * once the throttle is centred. The vertical velocity setpoint passes through several steps:
 * _scaleSticks writes it, _respectMaxAltitude may replace it and _respectGroundSlowdown clamps it
 * last. A finite _position_setpoint(2) means that height is held, and NAN leaves climb-rate
 * control. _dist_to_ground_lock plays the same part for terrain, and the two are converted into
 * each other through the present height and ground distance.
 */
#include "FlightTaskManualAltitude.hpp"

#include <mathlib/math/Functions.hpp>
#include <mathlib/math/Limits.hpp>

#include <float.h>

using matrix::Vector2f;

// Starts from rest at the present height whatever the previous setpoint was: height locked, no
// climb, no horizontal acceleration and no heading lock yet.
bool FlightTaskManualAltitude::activate(const trajectory_setpoint_s &last_setpoint)
{
	const bool ret = FlightTask::activate(last_setpoint);
	_yaw_setpoint = NAN;
	_yawspeed_setpoint = 0.f;
	_acceleration_setpoint = matrix::Vector3f(0.f, 0.f, NAN);
	_position_setpoint(2) = _position(2);
	_velocity_setpoint(2) = 0.f;
	_stick_yaw.reset(_yaw, _unaided_yaw);
	_setDefaultConstraints();
	_updateConstraintsFromEstimator();
	return ret;
}

// Needs only height, vertical velocity and yaw, so the task can run without a horizontal position.
// The sticks are sampled even if the base check fails.
bool FlightTaskManualAltitude::updateInitialize()
{
	const bool ret = FlightTask::updateInitialize();
	_sticks.checkAndUpdateStickInputs();

	if (_sticks_data_required && !_sticks.isAvailable()) {
		return false;
	}

	return ret && isfinite(_position(2)) && isfinite(_velocity(2)) && isfinite(_yaw);
}

// The stick velocity must exist before _updateSetpoints, whose later steps modify it.
bool FlightTaskManualAltitude::update()
{
	const bool ret = FlightTask::update();
	_updateConstraintsFromEstimator();
	_scaleSticks();
	_updateSetpoints();
	_constraints.want_takeoff = _checkTakeoff();
	// Cleared for the next cycle, because _updateConstraintsFromEstimator keeps a finite value and
	// would never pick up a changed limit. A derived task may write its own limit before calling
	// update.
	_max_distance_to_ground = INFINITY;
	return ret;
}

void FlightTaskManualAltitude::_updateConstraintsFromEstimator()
{
	const vehicle_local_position_s &lpos = _sub_vehicle_local_position.get();
	// Without a minimum from the estimator, minus infinity makes the comparisons against it false.
	_min_distance_to_ground = isfinite(lpos.hagl_min) ? lpos.hagl_min : -INFINITY;

	if (!isfinite(_max_distance_to_ground) && isfinite(lpos.hagl_max_z)) {
		_max_distance_to_ground = lpos.hagl_max_z;
	}
}

// The raw stick sign selects the up or down limit, and the minus sign converts stick up to
// negative z. A curved stick value of 0.5 with a limit of 3 m/s gives -1.5.
void FlightTaskManualAltitude::_scaleSticks()
{
	const float throttle = _sticks.getThrottleZeroCenteredExpo(.6f);
	const float limit = _sticks.getThrottleZeroCentered() < 0.f ?
			    fminf(_param_mpc_z_vel_max_dn.get(), _velocity_constraint_down) :
			    fminf(_param_mpc_z_vel_max_up.get(), _velocity_constraint_up);
	_velocity_setpoint(2) = -throttle * limit;
}

// The order matters: the tilt step reads the yaw setpoint, and the ground slowdown reads the speed
// constraints that the altitude lock updates.
void FlightTaskManualAltitude::_updateSetpoints()
{
	_updateYawSetpoint();
	_updateXYSetpoint();
	_updateAltitudeLock();
	_respectGroundSlowdown();
}

void FlightTaskManualAltitude::_updateYawSetpoint()
{
	_stick_yaw.generateYawSetpoint(_yawspeed_setpoint, _yaw_setpoint, _sticks.getYawExpo(), _yaw, _deltatime,
				       _unaided_yaw);
}

void FlightTaskManualAltitude::_updateXYSetpoint()
{
	_acceleration_setpoint.xy() = _stick_tilt_xy.generateAccelerationSetpoints(_sticks.getPitchRoll(), _deltatime, _yaw,
				      _yaw_setpoint);
}

// Chooses between a ground-distance lock and a local-height lock. Mode 1 follows terrain whenever
// the bottom distance is known; mode 2 does so only while the vehicle hovers with centred roll and
// pitch sticks. Everything else falls through to the local-height part.
void FlightTaskManualAltitude::_updateAltitudeLock()
{
	_z_setpoint_from_terrain = false;
	const bool apply_brake = fabsf(_sticks.getThrottleZeroCenteredExpo(.6f)) <= FLT_EPSILON;
	// A hold speed of zero switches the speed condition off, so the vehicle counts as stopped.
	const bool stopped = _param_mpc_hold_max_z.get() < FLT_EPSILON || fabsf(_velocity(2)) < _param_mpc_hold_max_z.get();
	const bool bottom_known = isfinite(_dist_to_bottom);

	if (_param_mpc_alt_mode.get() == 2) {
		const float spd_xy = Vector2f(_velocity(0), _velocity(1)).norm();
		const float stick_xy = _sticks.getPitchRollExpo().norm();

		if (_terrain_hold) {
			// Hold starts below half of MPC_HOLD_MAX_XY and ends only above the full value, so
			// speed noise does not toggle it: with 0.8, enter under 0.4 and leave over 0.8. The
			// negated comparisons let a NAN speed keep an existing hold.
			if (!(stick_xy > .001f) && !(spd_xy > _param_mpc_hold_max_xy.get()) && bottom_known) {
				_terrainFollowing(apply_brake, stopped);
				_respectMaxAltitude();
				return;
			}

			// leave terrain hold at the same height above ground, as a local altitude
			_terrain_hold = false;

			if (isfinite(_dist_to_ground_lock) && bottom_known) {
				_position_setpoint(2) = _dist_to_bottom - _dist_to_ground_lock + _position(2);

			} else {
				_position_setpoint(2) = _position(2);
				_dist_to_ground_lock = NAN;
			}

		} else if (spd_xy < .5f * _param_mpc_hold_max_xy.get() && stopped && !(stick_xy > .001f) && bottom_known) {
			_terrain_hold = true;

			if (isfinite(_position_setpoint(2))) {
				// Carries the held height over as a ground distance: z = -5, setpoint -5.2 and
				// bottom distance 4.8 give a lock of 5.0.
				_dist_to_ground_lock = _position(2) - _position_setpoint(2) + _dist_to_bottom;
			}

			_terrainFollowing(apply_brake, stopped);
			_respectMaxAltitude();
			return;
		}

	} else if ((_param_mpc_alt_mode.get() == 1 || _terrain_hold) && bottom_known) {
		_terrainFollowing(apply_brake, stopped);
		_respectMaxAltitude();
		return;
	}

	if (!apply_brake) {
		// climb-rate control
		_position_setpoint(2) = NAN;

	} else if (!isfinite(_position_setpoint(2))) {
		// Locking waits until the climb has died down; a lock taken at speed would pull the
		// vehicle back to a height it has already passed.
		if (stopped) {
			_position_setpoint(2) = _position(2);

			if (bottom_known && _dist_to_bottom < _min_distance_to_ground) {
				_terrainFollowing(true, true);

			} else {
				_dist_to_ground_lock = NAN;
			}
		}

	} else {
		const uint8_t z_reset_counter = _sub_vehicle_local_position.get().z_reset_counter;

		// A height reset moves the estimate but not the locked setpoint, so the lock is taken
		// again at the new height; otherwise the vehicle would climb or sink by the size of the
		// jump.
		if (z_reset_counter != _reset_counter) {
			_reset_counter = z_reset_counter;
			_position_setpoint(2) = _position(2);
		}
	}

	_respectMaxAltitude();
}

void FlightTaskManualAltitude::_terrainFollowing(bool apply_brake, bool stopped)
{
	// Once a lock exists it survives vertical motion, since following a slope needs vertical
	// speed; only moving the throttle releases it.
	if (apply_brake && (stopped || isfinite(_dist_to_ground_lock))) {
		if (isfinite(_dist_to_ground_lock)) {
			// With z = -5, 4.8 m to the bottom and a lock of 5, the setpoint is -5.2, a climb of
			// 0.2 m back to the locked distance.
			_position_setpoint(2) = _dist_to_bottom - _dist_to_ground_lock + _position(2);

		} else {
			_position_setpoint(2) = _position(2);
			// Applied before the lock is computed so that the lock includes the correction: z =
			// -1, distance 1 and minimum 2 give a setpoint of -2 and a lock of 2.
			_respectMinAltitude();
			_dist_to_ground_lock = _position(2) - _position_setpoint(2) + _dist_to_bottom;
		}

	} else {
		_position_setpoint(2) = NAN;
		_dist_to_ground_lock = NAN;
	}

	_z_setpoint_from_terrain = isfinite(_position_setpoint(2));
}

void FlightTaskManualAltitude::_respectMinAltitude()
{
	if (isfinite(_dist_to_bottom) && _dist_to_bottom < _min_distance_to_ground) {
		_position_setpoint(2) = _position(2) + (_dist_to_bottom - _min_distance_to_ground);
	}
}

void FlightTaskManualAltitude::_respectMaxAltitude()
{
	if (!isfinite(_dist_to_bottom)) {
		return;
	}

	// Positive below the limit and negative above it. With a limit of 10 m and a gain of 1, 9.5 m
	// allows 0.5 m/s of climb, while 10.5 m gives -0.5, which _respectGroundSlowdown can turn into
	// a minimum descent rate.
	const float excess = (_max_distance_to_ground - _dist_to_bottom) * _param_mpc_z_p.get();

	if (isfinite(_max_distance_to_ground)) {
		_constraints.speed_up = math::constrain(excess, -_param_mpc_z_vel_max_dn.get(), _param_mpc_z_vel_max_up.get());

	} else {
		_constraints.speed_up = _param_mpc_z_vel_max_up.get();
	}

	// Only an upward stick is overridden here; a commanded descent is left to the pilot.
	if (_dist_to_bottom > _max_distance_to_ground && _sticks.getThrottleZeroCenteredExpo(.6f) >= FLT_EPSILON) {
		_velocity_setpoint(2) = excess > 0.f ? 0.f : fminf(_param_mpc_z_vel_max_dn.get(), -excess);
	}

	_constraints.speed_down = _param_mpc_z_vel_max_dn.get();
}

// Near the ground the limits fade towards the landing and takeoff speeds. With altitudes of 5 and
// 10 m, a landing speed of 0.7 and speed_down of 1.5, a height of 7.5 m allows 1.1 m/s down.
void FlightTaskManualAltitude::_respectGroundSlowdown()
{
	if (!isfinite(_dist_to_ground)) {
		return;
	}

	const float limit_down = math::interpolate(_dist_to_ground, _param_mpc_land_alt2.get(), _param_mpc_land_alt1.get(),
				 _param_mpc_land_speed.get(), _constraints.speed_down);
	const float limit_up = math::interpolate(_dist_to_ground, _param_mpc_land_alt2.get(), _param_mpc_land_alt1.get(),
			       _param_mpc_tko_speed.get(), _constraints.speed_up);
	_velocity_setpoint(2) = math::constrain(_velocity_setpoint(2), -limit_up, limit_down);
}

// Uses the raw stick instead of the setpoint test of the base class.
bool FlightTaskManualAltitude::_checkTakeoff()
{
	return _sticks.getThrottleZeroCentered() > .3f;
}

// The locked distance refers to the old ground estimate, so it is dropped and can be taken again
// from the new one.
void FlightTaskManualAltitude::_ekfResetHandlerHagl(float delta_hagl)
{
	(void)delta_hagl;
	_dist_to_ground_lock = NAN;
}

void FlightTaskManualAltitude::_ekfResetHandlerHeading(float delta_psi)
{
	if (isfinite(_yaw_setpoint)) {
		// Wrapping keeps the sum within plus or minus pi: 3.0 plus 0.5 becomes about -2.78.
		_yaw_setpoint = matrix::wrap_pi(_yaw_setpoint + delta_psi);
	}

	_stick_yaw.ekfResetHandler(delta_psi);
}
