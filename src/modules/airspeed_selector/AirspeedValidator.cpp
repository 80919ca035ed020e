/*
 * Judges one airspeed sensor by turning its raw reading into calibrated and true airspeed and
 * testing it against wind, lift, throttle and its own history. Each update refines the scale,
 * converts the reading, advances the wind estimator and then runs four checks. The checks leave
 * their verdicts in member flags, which the last step debounces into _airspeed_valid. As the steps
 * pass results through members, their order matters.
 */
#include "AirspeedValidator.hpp"

#include <lib/airspeed/airspeed.h>

#include <float.h>
#include <matrix/math.hpp>

using matrix::Vector3f;

void AirspeedValidator::update_airspeed_validator(const airspeed_validator_update_data &input)
{
	// Must come first: the CAS conversion, the stuck-data check and the first-principle check all
	// read _IAS.
	_IAS = input.airspeed_indicated_raw;
	update_CAS_scale_validated(input.timestamp, input.gnss_valid, input.ground_velocity, input.airspeed_true_raw);
	update_CAS_scale_applied();
	update_CAS_TAS(input.air_pressure_pa, input.air_temperature_celsius);
	update_wind_estimator(input.timestamp, input.airspeed_true_raw, input.gnss_valid, input.ground_velocity,
			      input.lpos_evh, input.lpos_evv, input.q_att);
	// Set after the scale and wind steps, which therefore still act on the previous call's flight
	// state; the checks below use the new one.
	_in_fixed_wing_flight = input.in_fixed_wing_flight;
	check_airspeed_data_stuck(input.timestamp);
	check_load_factor(input.accel_z);
	check_airspeed_innovation(input.timestamp, input.vel_test_ratio, input.hdg_test_ratio, input.ground_velocity,
				  input.gnss_valid);
	check_first_principle(input.timestamp, input.fixed_wing_throttle_filtered, input.fixed_wing_tecs_throttle_trim,
			      input.tecs_timestamp, input.q_att);
	update_airspeed_valid_status(input.timestamp);
}

void AirspeedValidator::reset_airspeed_to_invalid(uint64_t timestamp)
{
	// Stamping a failure now makes the sensor pass for the full clear delay before it can become
	// valid again.
	_time_checks_failed = timestamp;
	_airspeed_valid = false;
}

airspeed_wind_s AirspeedValidator::get_wind_estimator_states(uint64_t timestamp) const
{
	airspeed_wind_s wind{};
	wind.timestamp = timestamp;
	wind.windspeed_north = _wind_estimator.get_wind()(0);
	wind.windspeed_east = _wind_estimator.get_wind()(1);
	wind.variance_north = _wind_estimator.get_wind_var()(0);
	wind.variance_east = _wind_estimator.get_wind_var()(1);
	wind.tas_innov = _wind_estimator.get_tas_innov();
	wind.tas_innov_var = _wind_estimator.get_tas_innov_var();
	wind.beta_innov = _wind_estimator.get_beta_innov();
	wind.beta_innov_var = _wind_estimator.get_beta_innov_var();
	const float k = _wind_estimator.get_tas_scale();
	// The estimator's scale is the inverse of the one applied to airspeed, so k = 0.8 is reported
	// as 1.25. Limiting k to 0.1..10 prevents a division by zero.
	wind.tas_scale_raw = 1.f / (k < 0.1f ? 0.1f : (k > 10.f ? 10.f : k));
	wind.tas_scale_raw_var = _wind_estimator.get_tas_scale_var();
	wind.tas_scale_validated = _CAS_scale_validated;
	return wind;
}

void AirspeedValidator::reset_CAS_scale_check(uint64_t now)
{
	for (int i = 0; i < SCALE_CHECK_SAMPLES; i++) {
		// NAN marks a course sector that has no sample yet.
		_scale_check_TAS[i] = NAN;
		_scale_check_groundspeed[i] = NAN;
	}

	_begin_current_scale_check = now;
}

void AirspeedValidator::update_CAS_scale_validated(uint64_t now, bool gnss_valid, const Vector3f &ground_velocity,
		float tas)
{
	if (!_in_fixed_wing_flight || !gnss_valid) {
		return;
	}

	// Samples are gathered for at most 100 s, then dropped, so that one comparison does not mix
	// widely separated wind conditions.
	if (_begin_current_scale_check == 0 || now > _begin_current_scale_check + 100000000) {
		reset_CAS_scale_check(now);
	}

	float course = atan2f(ground_velocity(1), ground_velocity(0));

	if (course < 0.f) {
		course += 2.f * matrix::pi<float>;
	}

	// Maps the course to a sector: due west gives 3/2 pi, three quarters of the way through the
	// array. A tiny negative course can round up to exactly 2 pi, and the modulo keeps that index
	// in range.
	const int sector = int(course * float(SCALE_CHECK_SAMPLES) / (2.f * matrix::pi<float>)) % SCALE_CHECK_SAMPLES;
	_scale_check_groundspeed[sector] = ground_velocity.norm();
	_scale_check_TAS[sector] = tas;

	float sum_tas = 0.f, sum_gs = 0.f;

	for (int i = 0; i < SCALE_CHECK_SAMPLES; i++) {
		// Nothing is compared until each sector is filled, since wind largely cancels out of the
		// sums only over a full circle.
		if (!isfinite(_scale_check_groundspeed[i])) {
			return;
		}

		sum_tas += _scale_check_TAS[i];
		sum_gs += _scale_check_groundspeed[i];
	}

	const float k = _wind_estimator.get_tas_scale();
	const float estimate = 1.f / (k < 0.1f ? 0.1f : (k > 10.f ? 10.f : k));

	// Adopts the estimate only if it brings summed airspeed closer to summed ground speed, by at
	// most 0.05 per round. With sums 100 and 115, scale 1.0 and estimate 1.2, the error falls from
	// 15 to 5 and the scale becomes 1.05. A NAN airspeed sample makes the comparison false, so the
	// scale stays.
	if (fabsf(sum_tas * estimate - sum_gs) < fabsf(sum_tas * _CAS_scale_validated - sum_gs)) {
		const float step = estimate - _CAS_scale_validated;
		_CAS_scale_validated += step < -0.05f ? -0.05f : (step > 0.05f ? 0.05f : step);
	}

	reset_CAS_scale_check(now);
}

void AirspeedValidator::update_CAS_scale_applied()
{
	// Mode 2 applies the scale learned in flight; other modes use the configured one.
	_CAS_scale_applied = _tas_scale_apply == 2 ? _CAS_scale_validated : _tas_scale_init;
}

void AirspeedValidator::update_CAS_TAS(float air_pressure_pa, float air_temperature_celsius)
{
	_CAS = calc_CAS_from_IAS(_IAS, _CAS_scale_applied);
	_TAS = calc_TAS_from_CAS(_CAS, air_pressure_pa, air_temperature_celsius);
}

void AirspeedValidator::update_wind_estimator(uint64_t time_now_usec, float airspeed_true_raw, bool gnss_valid,
		const Vector3f &vI, float lpos_evh, float lpos_evv, const matrix::Quatf &q_att)
{
	(void)lpos_evv;
	_wind_estimator.update(time_now_usec);

	if (gnss_valid && _in_fixed_wing_flight) {
		// Fuses the unscaled airspeed because the estimator derives the scale itself. lpos_evh is
		// squared to turn a standard deviation into a variance.
		_wind_estimator.fuse_airspeed(time_now_usec, airspeed_true_raw, vI, lpos_evh * lpos_evh, q_att);
		_wind_estimator.fuse_beta(time_now_usec, vI, lpos_evh * lpos_evh, q_att);
	}
}

void AirspeedValidator::check_airspeed_data_stuck(uint64_t now)
{
	if (!_data_stuck_check_enabled) {
		_data_stuck_test_failed = false;
		return;
	}

	// The zero test starts the timer on the first call, even if the reading equals _IAS_prev. A
	// NAN reading never counts as a change, so it ends up reported as stuck.
	if (fabsf(_IAS - _IAS_prev) > FLT_EPSILON || _time_last_unequal_data == 0) {
		_IAS_prev = _IAS;
		_time_last_unequal_data = now;
	}

	_data_stuck_test_failed = now > _time_last_unequal_data + DATA_STUCK_TIMEOUT && _in_fixed_wing_flight;
}

void AirspeedValidator::check_load_factor(float accel_z)
{
	if (!_load_factor_check_enabled) {
		_load_factor_ratio = 0.5f;
		_load_factor_check_failed = false;
		return;
	}

	// Outside fixed-wing flight the ratio restarts at 0.5, but an earlier failure flag stays until
	// the next in-flight evaluation.
	if (!_in_fixed_wing_flight) {
		_load_factor_ratio = 0.5f;
		return;
	}

	// Available lift grows with the square of airspeed over stall speed. At CAS 8, stall 10 and 1
	// g the raw ratio is 1 / 0.64 = 1.56; from 0.5 the filter passes 1.1 on the 17th call, showing
	// that the airspeed reads too low for the lift produced.
	const float max_lift_ratio = fmaxf(_CAS, 0.7f) / fmaxf(_airspeed_stall, 1.f);
	_load_factor_ratio = 0.95f * _load_factor_ratio
			     + 0.05f * (fabsf(accel_z) / 9.80665f) / (max_lift_ratio * max_lift_ratio);
	_load_factor_ratio = fminf(fmaxf(_load_factor_ratio, 0.25f), 2.f);
	_load_factor_check_failed = _load_factor_ratio > 1.1f;
}

void AirspeedValidator::check_airspeed_innovation(uint64_t now, float vel_test_ratio, float hdg_test_ratio,
		const Vector3f &vI, bool gnss_valid)
{
	if (_wind_estimator.reset_happened()) {
		_time_wind_estimator_initialized = now;
	}

	// A freshly reset wind estimate gets 5 s to settle; until then any earlier failure is cleared
	// too.
	if (!_innovation_check_enabled || !_in_fixed_wing_flight || now < _time_wind_estimator_initialized + 5000000) {
		_innovations_check_failed = false;
		_aspd_innov_integ_state = 0.f;

	} else if (!gnss_valid || vel_test_ratio > 1.f || hdg_test_ratio > 1.f) {
		// With doubtful ground velocity the innovation proves nothing, so only the integral is
		// dropped and the last verdict is kept.
		_aspd_innov_integ_state = 0.f;

	} else {
		float dt = float(now - _time_last_aspd_innov_check) * 1e-6f;
		// Bounds the step so that a long gap, or the first call, cannot add a large amount at
		// once.
		dt = dt < 0.01f ? 0.01f : (dt > 0.2f ? 0.2f : dt);
		const matrix::Vector2f wind = _wind_estimator.get_wind();
		const float innovation = fabsf(_TAS - Vector3f{vI(0) - wind(0), vI(1) - wind(1), vI(2)}.norm());

		if (innovation > _tas_innov_threshold) {
			// Integrates only the excess: innovation 5 over threshold 3 adds 0.2 per 0.1 s,
			// passing a limit of 0.9 on the fifth call. One sample within the threshold restarts
			// it.
			_aspd_innov_integ_state += dt * (innovation - _tas_innov_threshold);

		} else {
			_aspd_innov_integ_state = 0.f;
		}

		_innovations_check_failed = _aspd_innov_integ_state > _tas_innov_integ_threshold;
	}

	// Updated in the skipped branches as well, so dt stays the gap between calls.
	_time_last_aspd_innov_check = now;
}

void AirspeedValidator::check_first_principle(uint64_t now, float throttle, float throttle_trim,
		uint64_t tecs_timestamp, const matrix::Quatf &q_att)
{
	if (!_first_principle_check_enabled) {
		_first_principle_check_failed = false;
		// Keeps the passing time current while disabled, so enabling the check does not start with
		// an expired window.
		_time_last_first_principle_check_passing = now;
		return;
	}

	const float pitch = matrix::Eulerf(q_att).theta();

	if (!_in_fixed_wing_flight || now > tecs_timestamp + 500000 || !isfinite(_IAS) || !isfinite(throttle)
	    || !isfinite(throttle_trim) || !isfinite(pitch)) {
		return;
	}

	const float dt = float(now - _time_last_first_principle_check) * 1e-6f;
	_time_last_first_principle_check = now;

	// Returning early above leaves the timestamp old, so a pause of over 1 s lands here and
	// restarts the filters instead of differentiating across the gap.
	if (dt < FLT_EPSILON || dt > 1.f) {
		_pitch_filtered.reset(pitch);
		_IAS_derivative.reset();
		_time_last_first_principle_check_passing = now;
		return;
	}

	_IAS_derivative.update(_IAS, dt, 5.f);
	_pitch_filtered.setParameters(dt, 1.5f);
	_pitch_filtered.update(pitch);

	// With high throttle and the nose low, airspeed should build up; a derivative below the
	// threshold contradicts that. All three must persist for _aspd_fp_t_window seconds to count as
	// a failure.
	const bool suspicious = _IAS_derivative.getState() < kIASDerivateThreshold
				&& throttle > fminf(throttle_trim + kHighThrottleDelta, _param_throttle_max)
				&& _pitch_filtered.getState() < _param_psp_off;

	if (!suspicious) {
		_time_last_first_principle_check_passing = now;
		_first_principle_check_failed = false;

	} else if (float(now - _time_last_first_principle_check_passing) * 1e-6f > _aspd_fp_t_window) {
		_first_principle_check_failed = true;
	}
}

void AirspeedValidator::update_airspeed_valid_status(uint64_t now)
{
	if (_data_stuck_test_failed || _innovations_check_failed || _load_factor_check_failed
	    || _first_principle_check_failed) {
		_time_checks_failed = now;

	} else {
		_time_checks_passed = now;
	}

	if (_airspeed_valid) {
		// Stuck data, or innovation and load factor failing together, invalidates at once. Other
		// failures must outlast the delay: with 2 s and a last pass at 10 s, validity ends on the
		// first call after 12 s.
		if ((_innovations_check_failed && _load_factor_check_failed)
		    || float(now - _time_checks_passed) * 1e-6f > _checks_fail_delay || _data_stuck_test_failed) {
			_airspeed_valid = false;
		}

	} else if (_checks_clear_delay > 0.f && float(now - _time_checks_failed) * 1e-6f > _checks_clear_delay) {
		_airspeed_valid = true;
	}
}
