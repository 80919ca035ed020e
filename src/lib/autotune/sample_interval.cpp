/*
 * Averages clamped sample intervals: add() accumulates them, and takeAverage() empties the sum but
 * keeps _last, so the next interval still counts.
 */
#include "sample_interval.hpp"

#include <mathlib/mathlib.h>

namespace autotune
{

void SampleInterval::add(hrt_abstime timestamp)
{
	if (_last > 0) {
		// The signed difference turns a backward timestamp into a negative value, which clamps to
		// 0.125 ms.
		_sum += math::constrain(float(int64_t(timestamp) - int64_t(_last)) * 1e-6f, 0.000125f, 0.02f);
		_count++;

	} else {
		_sum = 0.f;
		_count = 0;
	}

	_last = timestamp;
}

float SampleInterval::takeAverage()
{
	if (_count <= kIntervals) {
		return 0.f;
	}

	const float avg = _sum / float(_count);
	_sum = 0.f;
	_count = 0;
	return avg;
}

} // namespace autotune
