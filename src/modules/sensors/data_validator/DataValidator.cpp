/*
 * Turns a stream of samples into a confidence and error flags. put() updates the error density,
 * the repeat count and the noise statistics; confidence() judges them against the time it is given
 * and changes only the flags and the density clamp. A _time_last of 0 stands for no sample yet:
 * confidence() then reports no data, and the next put() starts the noise statistics over.
 */
#include "DataValidator.hpp"

#include <drivers/drv_hrt.h>
#include <kav_platform_common/log.h>

#include <math.h>

void DataValidator::put(uint64_t timestamp, float val, uint32_t error_count, uint8_t priority)
{
	const float data[dimensions] {val, 0.f, 0.f};
	put(timestamp, data, error_count, priority);
}

void DataValidator::put(uint64_t timestamp, const float val[dimensions], uint32_t error_count_in, uint8_t priority_in)
{
	_event_count++;

	// New errors add to the density and a sample without any takes one off: a count going 3, 5, 5
	// adds 2, then removes 1.
	if (error_count_in > _error_count) {
		_error_density += int(error_count_in - _error_count);

	} else if (_error_density > 0) {
		_error_density--;
	}

	_error_count = error_count_in;
	_priority = priority_in;

	// the counts as floats once per sample, not per axis
	const float count = float(_event_count);
	const float count_minus_one = float(_event_count - 1);

	for (unsigned i = 0; i < dimensions; i++) {
		if (!isfinite(val[i])) {
			continue;
		}

		if (_time_last == 0) {
			// rms() reads _rms_divisor and _M2, so it has to run before they are cleared.
			_rms[i] = rms(i);   // a restart keeps the figure so far
			_rms_divisor[i] = 0.f;
			_mean[i] = 0.f;
			_lp[i] = val[i];
			_M2[i] = 0.f;

		} else {
			const float lp_val = val[i] - _lp[i];
			const float delta_val = lp_val - _mean[i];
			_mean[i] += delta_val / count;
			_M2[i] += delta_val * (lp_val - _mean[i]);
			_rms_divisor[i] = count_minus_one;

			if (fabsf(_value[i] - val[i]) < 0.000001f) {
				// One counter serves all axes: a fully repeated message adds 3, and a change in a
				// later axis clears what the earlier ones added.
				_value_equal_count++;

			} else {
				_value_equal_count = 0;
			}
		}

		_lp[i] = _lp[i] * 0.99f + 0.01f * val[i];
		_value[i] = val[i];
	}

	_time_last = timestamp;
}

float DataValidator::rms(unsigned axis) const
{
	return _rms_divisor[axis] > 0.f ? sqrtf(_M2[axis] / _rms_divisor[axis]) : _rms[axis];
}

// The first failed check returns 0; flags pile up over calls until a confidence above 0 clears
// them all.
float DataValidator::confidence(uint64_t timestamp)
{
	if (_time_last == 0) {
		_error_mask |= ERROR_FLAG_NO_DATA;
		return 0.f;
	}

	if (timestamp > _time_last + _timeout_interval) {
		_error_mask |= ERROR_FLAG_TIMEOUT;
		return 0.f;
	}

	if (_value_equal_count > _value_equal_count_threshold) {
		_error_mask |= ERROR_FLAG_STALE_DATA;
		return 0.f;
	}

	if (_error_count > NORETURN_ERRCOUNT) {
		_error_mask |= ERROR_FLAG_HIGH_ERRCOUNT;
		return 0.f;
	}

	if (_error_density > ERROR_DENSITY_WINDOW) {
		_error_mask |= ERROR_FLAG_HIGH_ERRDENSITY;
		// Held at 100 so that a single error-free sample brings the confidence back above 0, to
		// 0.01.
		_error_density = int(ERROR_DENSITY_WINDOW);
	}

	const float ret = 1.f - float(_error_density) / ERROR_DENSITY_WINDOW;

	if (ret > 0.f) {
		_error_mask = ERROR_FLAG_NO_ERROR;
	}

	return ret;
}

void DataValidator::print()
{
	if (_time_last == 0) {
		KAV_INFO_RAW("\tno data\n");
		return;
	}

	for (unsigned i = 0; i < dimensions; i++) {
		// confidence() also updates the flags, so printing can change state().
		KAV_INFO_RAW("\tval: %8.4f, lp: %8.4f mean dev: %8.4f RMS: %8.4f conf: %8.4f\n", double(_value[i]),
			     double(_lp[i]), double(_mean[i]), double(rms(i)), double(confidence(hrt_absolute_time())));
	}
}
