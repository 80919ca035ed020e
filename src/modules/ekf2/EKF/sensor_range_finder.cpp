/*
 * Decides at each update whether the latest range sample may be used. Age and sending rate are
 * judged first, then quality, tilt and limits, and only a sample that passes these reaches the
 * stuck and fog checks. Both checks keep state between calls, so their results depend on the
 * sequence of samples.
 */
#include "sensor_range_finder.h"

namespace estimator
{
namespace sensor
{

void SensorRangeFinder::updateValidity(uint64_t current_time_us)
{
	// The subtraction is unsigned, so a sample stamped later than the current time gets age 0
	// instead of wrapping.
	const float age_us = (current_time_us > _sample.time_us) ? float(current_time_us - _sample.time_us) : 0.f;
	// The cap bounds recovery after a long outage: from 4 s, with ages near zero, about 139
	// updates bring the filter below the 2 s limit.
	_dt_data_lpf = matrix::fmin(0.995f * _dt_data_lpf + 0.005f * age_us, kFilteredAgeCapUs);

	if (_sample.time_us == 0 || age_us > float(kMaxSampleAgeUs) || _dt_data_lpf >= kMaxFilteredAgeUs) {
		_is_sample_valid = false;
		_is_regularly_sending_data = false;
		return;
	}

	_is_regularly_sending_data = true;

	if (!_is_sample_ready) {
		return;
	}

	_is_sample_valid = false;

	if (_sample.quality == 0) {
		_time_bad_quality_us = current_time_us;
	}

	// a range of zero or less is no return, whatever the sensor's limits say
	const bool quality_ok = (current_time_us - _time_bad_quality_us) > _quality_hyst_us;

	if (quality_ok && isTiltOk() && isDataInRange() && _sample.rng > 0.f) {
		updateStuckCheck();
		updateFogCheck(getDistBottom(), _sample.time_us);

		if (!_is_stuck && !_is_blocked) {
			_is_sample_valid = true;
			_time_last_valid_us = _sample.time_us;
		}
	}
}

void SensorRangeFinder::updateStuckCheck()
{
	if (!(_stuck_threshold > 0.f)) {
		_is_stuck = false;
		return;
	}

	// Runs only once no sample has been valid for 10 s. The spread is tested before the new sample
	// is added: readings of 2.00 and 2.15 both count as stuck, and the third call sees 0.15 > 0.1
	// and clears it.
	if (_sample.time_us > _time_last_valid_us + kStuckWindowUs) {
		if (_stuck_max_val - _stuck_min_val > _stuck_threshold) {
			_stuck_min_val = 0.f;
			_stuck_max_val = 0.f;
			_is_stuck = false;

		} else {
			if (_sample.rng > _stuck_max_val) {
				_stuck_max_val = _sample.rng;
			}

			// A minimum below 0.1 counts as not yet set.
			if (_stuck_min_val < 0.1f || _sample.rng < _stuck_min_val) {
				_stuck_min_val = _sample.rng;
			}

			_is_stuck = true;
		}
	}
}

void SensorRangeFinder::updateFogCheck(float dist_bottom, uint64_t)
{
	if (!(_max_fog_dist > 0.f)) {
		_is_blocked = false;
		return;
	}

	_median_dist = _median_filter.apply(dist_bottom);

	// Blocking has hysteresis: with a fog distance of 1 m, a median falling from 5 to 0.5 blocks,
	// and only a median above 2 m clears it.
	if (_is_blocked) {
		_is_blocked = !(_median_dist > 2.f * _max_fog_dist);

	} else {
		// a sudden drop to a short range
		_is_blocked = _median_dist < _max_fog_dist && (_prev_median_dist - _median_dist) > 2.f * _max_fog_dist;
	}

	_prev_median_dist = _median_dist;
}

} // namespace sensor
} // namespace estimator
