// Multicopter land detector.

#include "MulticopterLandDetector.h"

#include <kav_platform_common/log.h>
#include <mathlib/mathlib.h>

#include <cmath>

namespace land_detector
{

MulticopterLandDetector::MulticopterLandDetector()
{
	_paramHandle.minThrottle = param_find("MPC_THR_MIN");
	_paramHandle.hoverThrottle = param_find("MPC_THR_HOVER");
	_paramHandle.minManThrottle = param_find("MPC_MANTHR_MIN");
	_paramHandle.landSpeed = param_find("MPC_LAND_SPEED");
	_paramHandle.crawlSpeed = param_find("MPC_LAND_CRWL");

	// Both delays apply to entering the state: minimum thrust must last 8 s and low acceleration
	// 0.3 s.
	_minimum_thrust_8s_hysteresis.set_hysteresis_time_from(false, 8000000);
	_freefall_hysteresis.set_hysteresis_time_from(false, 300000);
}

void MulticopterLandDetector::_update_params()
{
	param_get(_paramHandle.minThrottle, &_params.minThrottle);
	param_get(_paramHandle.hoverThrottle, &_params.hoverThrottle);
	param_get(_paramHandle.minManThrottle, &_params.minManThrottle);
	param_get(_paramHandle.landSpeed, &_params.landSpeed);
	param_get(_paramHandle.crawlSpeed, &_params.crawlSpeed);

	// the vertical limit must stay below the slowest commanded descent
	const float lndmc_upper_threshold = math::min(_params.crawlSpeed, _params.landSpeed) / 1.2f;

	// With a crawl speed of 0.3 m/s and a land speed of 0.7 m/s the limit is capped at 0.25 m/s.
	// The descent test then asks for 1.1 * 0.25 = 0.275 m/s, which the crawl still exceeds.
	if (_param.lndmc_z_vel_max.get() > lndmc_upper_threshold) {
		KAV_ERR("LNDMC_Z_VEL_MAX > MPC_LAND_CRWL or MPC_LAND_SPEED, updating %.3f -> %.3f",
			double(_param.lndmc_z_vel_max.get()), double(lndmc_upper_threshold));
		_param.lndmc_z_vel_max.set(lndmc_upper_threshold);
		_param.lndmc_z_vel_max.commit_no_notification();
	}
}

void MulticopterLandDetector::_update_topics()
{
	vehicle_thrust_setpoint_s thrust_setpoint;

	if (_vehicle_thrust_setpoint_sub.update(&thrust_setpoint)) {
		// The z axis points down, so upward thrust is negative; the sign is flipped to get a
		// positive throttle.
		_vehicle_thrust_setpoint_throttle = -thrust_setpoint.xyz[2];
		_vehicle_thrust_setpoint_last_update = hrt_absolute_time();
	}

	vehicle_control_mode_s control_mode;

	if (_vehicle_control_mode_sub.update(&control_mode)) {
		_flag_control_climb_rate_enabled = control_mode.flag_control_climb_rate_enabled;
	}

	hover_thrust_estimate_s hte;

	// An invalid estimate leaves the last valid value and its time in place, so validity runs out
	// by age.
	if (_hover_thrust_estimate_sub.update(&hte) && hte.valid) {
		_hover_thrust_estimate = hte.hover_thrust;
		_hover_thrust_estimate_last_valid = hte.timestamp;
	}

	takeoff_status_s takeoff_status;

	if (_takeoff_status_sub.update(&takeoff_status)) {
		_takeoff_state = takeoff_status.takeoff_state;
	}

	// Never reset: once a range sensor has been seen, a missing distance is taken as a reason to
	// wait longer.
	if (_vehicle_local_position.dist_bottom_sensor_bitfield & vehicle_local_position_s::DIST_BOTTOM_SENSOR_RANGE) {
		_dist_bottom_is_observable = true;
	}

	// landing is declared 1 s (3 s without a valid distance that should be there) after the first stage holds
	const hrt_abstime total = (_dist_bottom_is_observable && !_vehicle_local_position.dist_bottom_valid)
				  ? 3000000 : 1000000;
	// Three stages follow one another, so each gets a third: about 0.33 s, or 1 s in the longer
	// case.
	_ground_contact_hysteresis.set_hysteresis_time_from(false, total / 3);
	_maybe_landed_hysteresis.set_hysteresis_time_from(false, total / 3);
	_landed_hysteresis.set_hysteresis_time_from(false, total / 3);
}

float MulticopterLandDetector::hoverThrust() const
{
	return std::isfinite(_hover_thrust_estimate) ? _hover_thrust_estimate : _params.hoverThrottle;
}

// Computes the movement, throttle and descent flags that the getters and the ground effect
// condition read later in the cycle. The disarmed shortcut therefore comes last, so that the flags
// stay current while disarmed.
bool MulticopterLandDetector::_get_ground_contact_state()
{
	const hrt_abstime now = hrt_absolute_time();
	const bool lpos_available = now < _vehicle_local_position.timestamp + 1000000;

	if (lpos_available) {
		// Once landed, the limit is 2.5 times as wide, so that a noisy estimate does not end the
		// landed state.
		const float max_climb_rate = _param.lndmc_z_vel_max.get() * (_landed_hysteresis.get_state() ? 2.5f : 1.f);
		// One valid vertical speed below the limit is enough to count as still. If neither is
		// valid, the vehicle counts as moving.
		_vertical_movement = !((_vehicle_local_position.v_z_valid && std::fabs(_vehicle_local_position.vz) < max_climb_rate)
				       || (_vehicle_local_position.z_valid && std::fabs(_vehicle_local_position.z_deriv) < max_climb_rate));
		_horizontal_movement = _vehicle_local_position.v_xy_valid
				       && matrix::Vector2f(_vehicle_local_position.vx, _vehicle_local_position.vy).norm()
				       > _param.lndmc_xy_vel_max.get();
		_below_gnd_effect_hgt = _vehicle_local_position.dist_bottom_valid && _param.lndmc_alt_gnd.get() > 0.f
					&& _vehicle_local_position.dist_bottom < _param.lndmc_alt_gnd.get();

	} else {
		// Without a recent position, vertical movement is assumed, which blocks ground contact
		// while armed. Landing can then still be found through the 8 s of minimum thrust.
		_vertical_movement = true;
		_horizontal_movement = false;
		_below_gnd_effect_hgt = false;
	}

	const bool hover_valid = now < _hover_thrust_estimate_last_valid + 1000000;

	if (!_in_descend || hover_valid) {
		_hover_thrust_estimate_valid = hover_valid;   // while descending it may become valid, not invalid
	}

	_vehicle_thrust_setpoint_valid = now < _vehicle_thrust_setpoint_last_update + 1000000;

	const float k = _hover_thrust_estimate_valid ? .6f : .3f;
	// The threshold lies between minimum and hover throttle. With 0.12 and 0.5 it is 0.348 with a
	// valid hover estimate and 0.234 without, since the configured hover throttle is less certain.
	_has_low_throttle = _vehicle_thrust_setpoint_valid
			    && _vehicle_thrust_setpoint_throttle <= _params.minThrottle + (hoverThrust() - _params.minThrottle) * k;

	bool descent_condition = true;

	if (_flag_control_climb_rate_enabled) {
		trajectory_setpoint_s trajectory_setpoint;

		if (_trajectory_setpoint_sub.update(&trajectory_setpoint)) {
			// Positive z velocity is downward. A NaN setpoint does not count as a descent, and
			// without a new setpoint the last result stands.
			_in_descend = std::isfinite(trajectory_setpoint.velocity[2])
				      && trajectory_setpoint.velocity[2] >= 1.1f * _param.lndmc_z_vel_max.get();
		}

		// A commanded descent is required only on the way to landed. Once either later stage
		// holds, a changed setpoint alone does not break ground contact.
		if (!_maybe_landed_hysteresis.get_state() && !_landed_hysteresis.get_state()) {
			descent_condition = _in_descend;
		}

	} else {
		_in_descend = false;
	}

	const bool dist_valid = _vehicle_local_position.dist_bottom_valid;
	// The distance test can fail only with a valid distance of 1 m or more from a vehicle that has
	// shown a range sensor; otherwise it is skipped.
	_close_to_ground_or_skipped_check = (dist_valid && _vehicle_local_position.dist_bottom < 1.f)
					    || !_dist_bottom_is_observable || !dist_valid;

	if (!_armed) {
		return true;
	}

	return _close_to_ground_or_skipped_check && _has_low_throttle && descent_condition && !_horizontal_movement
	       && !_vertical_movement;
}

bool MulticopterLandDetector::_get_maybe_landed_state()
{
	const hrt_abstime now = hrt_absolute_time();
	float minimum_thrust_threshold = _params.minManThrottle + .01f;

	if (_flag_control_climb_rate_enabled) {
		// With climb rate control the limit sits a tenth of the way up to hover: 0.12 and 0.5 give
		// 0.158. Otherwise it is just above the manual minimum.
		minimum_thrust_threshold = _params.minThrottle + (hoverThrust() - _params.minThrottle) * .1f;
	}

	const bool minimum_thrust_now = now < _vehicle_thrust_setpoint_last_update + 1000000
					&& _vehicle_thrust_setpoint_throttle <= minimum_thrust_threshold;
	// Updated before the disarmed shortcut, so the 8 s timer follows the thrust in either arming
	// state.
	_minimum_thrust_8s_hysteresis.set_state_and_update(minimum_thrust_now, now);

	const float max_rotation = math::radians(_param.lndmc_rot_max.get()) * (_landed_hysteresis.get_state() ? 2.5f : 1.f);
	// Only roll and pitch rates count; yaw is left out.
	_rotational_movement = matrix::Vector2f(_angular_velocity(0), _angular_velocity(1)).norm() > max_rotation;

	const bool vertical_estimate = now < _vehicle_local_position.timestamp + 1000000 && _vehicle_local_position.v_z_valid;

	if (!_armed) {
		return true;
	}

	// Ground contact depends on vertical speed. Without a valid one, 8 s of uninterrupted minimum
	// thrust takes its place.
	const bool confirmed = vertical_estimate ? _ground_contact_hysteresis.get_state()
			       : _minimum_thrust_8s_hysteresis.get_state();
	return minimum_thrust_now && !_freefall_hysteresis.get_state() && !_rotational_movement && confirmed;
}

bool MulticopterLandDetector::_get_landed_state()
{
	return !_armed || _maybe_landed_hysteresis.get_state();
}

bool MulticopterLandDetector::_get_freefall_state()
{
	// An accelerometer reads about 9.8 m/s2 at rest and close to zero in free fall.
	return _acceleration.norm() < 2.f;
}

bool MulticopterLandDetector::_get_ground_effect_state()
{
	// Three cases: a commanded descent without sideways motion, flight below the configured
	// height, and the thrust ramp-up before lift-off.
	return (_in_descend && !_horizontal_movement)
	       || (_below_gnd_effect_hgt && _takeoff_state == takeoff_status_s::TAKEOFF_STATE_FLIGHT)
	       || _takeoff_state == takeoff_status_s::TAKEOFF_STATE_RAMPUP;
}

} // namespace land_detector
