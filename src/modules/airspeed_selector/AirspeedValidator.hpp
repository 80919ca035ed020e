/*
 * Holds the state that judging one airspeed sensor needs from call to call. The owner sets
 * thresholds, delays and check switches first, then fills one airspeed_validator_update_data per
 * cycle and hands it to update_airspeed_validator(); the getters return the members as they stand.
 * Each check keeps its own failed flag and times beside the single valid flag that the owner
 * reads. Timestamps are in microseconds, while the delays and the first-principle window are set
 * in seconds. There is no locking here, so updates, setters and getters have to be serialised by
 * the owner.
 */
#pragma once
// Judges one airspeed sensor in flight: calibrated and true airspeed with a learnt scale, the data-stuck,
// innovation, load-factor and first-principle checks, and a valid flag with fail and clear delays.

#include <lib/mathlib/math/filter/AlphaFilter.hpp>
#include <lib/wind_estimator/WindEstimator.hpp>
#include <matrix/math.hpp>
#include <vidi/topics/airspeed_wind.h>

#include <math.h>
#include <stdint.h>

// The plain members have no default values, so start from {} as the tests do; a field left out is
// then zero or false and not indeterminate.
struct airspeed_validator_update_data {
	uint64_t timestamp;
	float airspeed_indicated_raw;
	float airspeed_true_raw;
	uint64_t airspeed_timestamp;
	matrix::Vector3f ground_velocity;
	bool gnss_valid;
	float lpos_evh;
	float lpos_evv;
	// Pitch is positive nose up: the first-principle test uses -0.2 rad for nose down.
	matrix::Quatf q_att;
	float air_pressure_pa;
	float air_temperature_celsius;
	// In m/s^2 and negative in level flight, about -9.80665. The load factor works on the
	// magnitude, so -6 * 9.80665 counts as 6 g.
	float accel_z;
	float vel_test_ratio;
	float hdg_test_ratio;
	bool in_fixed_wing_flight;
	float fixed_wing_throttle_filtered;
	float fixed_wing_tecs_throttle_trim;
	uint64_t tecs_timestamp;
};

// d(sample)/dt, low-pass filtered; the first sample after a reset is only stored.
class FilteredDerivative
{
public:
	void reset()
	{
		// _previous may keep its old value, because with _initialised false the next update()
		// overwrites it before any difference is taken.
		_filter.reset(0.f);
		_initialised = false;
	}

	float getState() const { return _filter.getState(); }

	void update(float sample, float dt, float time_constant)
	{
		// A zero, negative or tiny dt would blow up the quotient, so such a sample is only stored
		// and the filter keeps its state. Example: 15.0 then 15.2 with dt 0.1 feeds a slope of 2
		// per second into the filter.
		if (_initialised && dt > 1.1920929e-7f) {
			_filter.setParameters(dt, time_constant);
			_filter.update((sample - _previous) / dt);

		} else {
			_initialised = true;
		}

		_previous = sample;
	}

private:
	AlphaFilter<float> _filter;
	float _previous{0.f};
	bool _initialised{false};
};

class AirspeedValidator
{
public:
	AirspeedValidator() = default;

	void update_airspeed_validator(const airspeed_validator_update_data &input);
	// How validity can return afterwards depends on the clear delay; with a negative one, 100
	// changing samples in the tests do not bring it back.
	void reset_airspeed_to_invalid(uint64_t timestamp);
	airspeed_wind_s get_wind_estimator_states(uint64_t timestamp) const;

	bool get_airspeed_valid() const { return _airspeed_valid; }
	float get_IAS() const { return _IAS; }
	float get_CAS() const { return _CAS; }
	float get_TAS() const { return _TAS; }
	float get_CAS_scale_validated() const { return _CAS_scale_validated; }
	void set_CAS_scale_validated(float scale) { _CAS_scale_validated = scale; }
	float get_airspeed_derivative() const { return _IAS_derivative.getState(); }
	float get_pitch_filtered() const { return _pitch_filtered.getState(); }
	// Settles at (|a_z| / g) / (CAS / stall speed)^2, held within 0.25 to 2. At 6 g, 15 m/s and a
	// stall speed of 7 m/s that is 6 / 4.592 = 1.307.
	float get_load_factor_ratio() const { return _load_factor_ratio; }

	void set_wind_estimator_wind_process_noise_spectral_density(float psd) { _wind_estimator.set_wind_process_noise_spectral_density(psd); }
	// Takes a variance, not a standard deviation: 1.96 stands for 1.4 m/s.
	void set_wind_estimator_tas_noise(float variance) { _wind_estimator.set_tas_noise(variance); }
	void set_wind_estimator_scale_init(float scale) { _wind_estimator.set_scale_init(scale); }
	void reset_wind_estimator_scale() { _wind_estimator.reset_scale_to_init(); }
	void set_tas_scale_apply(int apply) { _tas_scale_apply = apply; }
	void set_tas_scale_init(float scale) { _tas_scale_init = scale; }
	void set_tas_innov_threshold(float threshold) { _tas_innov_threshold = threshold; }
	// Limit in metres on the integrated excess over the innovation threshold. With thresholds of 5
	// m/s and 10 m, a reading 7 m/s too low exceeds by 2 m/s and gets there after about 5 s.
	void set_tas_innov_integ_threshold(float threshold) { _tas_innov_integ_threshold = threshold; }
	void set_checks_fail_delay(float delay) { _checks_fail_delay = delay; }
	void set_checks_clear_delay(float delay) { _checks_clear_delay = delay; }
	void set_airspeed_stall(float stall) { _airspeed_stall = stall; }
	void set_enable_data_stuck_check(bool enable) { _data_stuck_check_enabled = enable; }
	void set_enable_innovation_check(bool enable) { _innovation_check_enabled = enable; }
	void set_enable_load_factor_check(bool enable) { _load_factor_check_enabled = enable; }
	void set_enable_first_principle_check(bool enable) { _first_principle_check_enabled = enable; }
	void set_psp_off_param(float rad) { _param_psp_off = rad; }
	void set_throttle_max_param(float throttle) { _param_throttle_max = throttle; }
	void set_fp_t_window(float seconds) { _aspd_fp_t_window = seconds; }

private:
	static constexpr int SCALE_CHECK_SAMPLES = 12;
	static constexpr float kHighThrottleDelta = 0.05f;
	static constexpr float kIASDerivateThreshold = 0.1f;
	// Microseconds, so 2 s. The tests expect a stuck reading to be invalid within 2.2 s although
	// their fail delay is 1 s, so that delay does not come on top.
	static constexpr uint64_t DATA_STUCK_TIMEOUT = 2000000;

	void update_CAS_scale_validated(uint64_t now, bool gnss_valid, const matrix::Vector3f &ground_velocity, float tas);
	void update_CAS_scale_applied();
	void update_CAS_TAS(float air_pressure_pa, float air_temperature_celsius);
	void update_wind_estimator(uint64_t time_now_usec, float airspeed_true_raw, bool gnss_valid,
				   const matrix::Vector3f &vI, float lpos_evh, float lpos_evv, const matrix::Quatf &q_att);
	void check_airspeed_data_stuck(uint64_t now);
	void check_load_factor(float accel_z);
	void check_airspeed_innovation(uint64_t now, float vel_test_ratio, float hdg_test_ratio,
				       const matrix::Vector3f &vI, bool gnss_valid);
	void check_first_principle(uint64_t now, float throttle, float throttle_trim, uint64_t tecs_timestamp,
				   const matrix::Quatf &q_att);
	void update_airspeed_valid_status(uint64_t now);
	void reset_CAS_scale_check(uint64_t now);

	WindEstimator _wind_estimator;
	bool _data_stuck_check_enabled{false};
	bool _innovation_check_enabled{false};
	bool _load_factor_check_enabled{false};
	bool _first_principle_check_enabled{false};
	bool _in_fixed_wing_flight{false};
	float _IAS{0.f}, _CAS{0.f}, _TAS{0.f};
	float _CAS_scale_applied{1.f};
	float _CAS_scale_validated{1.f};
	uint64_t _time_last_unequal_data{0};
	bool _data_stuck_test_failed{false};
	float _IAS_prev{0.f};
	bool _innovations_check_failed{false};
	float _tas_innov_threshold{1.f};
	float _tas_innov_integ_threshold{-1.f};
	uint64_t _time_last_aspd_innov_check{0};
	float _aspd_innov_integ_state{0.f};
	uint64_t _time_wind_estimator_initialized{0};
	bool _load_factor_check_failed{false};
	float _airspeed_stall{8.f};
	float _load_factor_ratio{0.5f};
	bool _first_principle_check_failed{false};
	float _aspd_fp_t_window{0.f};
	FilteredDerivative _IAS_derivative;
	AlphaFilter<float> _pitch_filtered;
	uint64_t _time_last_first_principle_check{0};
	uint64_t _time_last_first_principle_check_passing{0};
	float _param_psp_off{0.f};
	float _param_throttle_max{0.f};
	// Starts valid, so the getter returns true before the first update. Starting at false would be
	// permanent with the negative default of _checks_clear_delay.
	bool _airspeed_valid{true};
	float _checks_fail_delay{2.f};
	float _checks_clear_delay{-1.f};
	uint64_t _time_checks_passed{0};
	uint64_t _time_checks_failed{0};
	uint64_t _begin_current_scale_check{0};
	int _tas_scale_apply{0};
	float _tas_scale_init{1.f};
	// NAN keeps an unfilled slot from passing for a speed of 0. The list must grow with
	// SCALE_CHECK_SAMPLES, since elements without an initialiser become 0 and not NAN.
	float _scale_check_TAS[SCALE_CHECK_SAMPLES] {NAN, NAN, NAN, NAN, NAN, NAN, NAN, NAN, NAN, NAN, NAN, NAN};
	float _scale_check_groundspeed[SCALE_CHECK_SAMPLES] {NAN, NAN, NAN, NAN, NAN, NAN, NAN, NAN, NAN, NAN, NAN, NAN};
};
