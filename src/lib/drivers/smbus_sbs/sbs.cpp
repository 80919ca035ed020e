/*
 * Grades a charge against three thresholds and smooths a pack's cell spread, keeping no state: the
 * caller holds the previous spread.
 */
#include "sbs.h"

#include <math.h>

namespace sbs
{

uint8_t warning(float remaining, float low_thr, float crit_thr, float emergency_thr)
{
	// A charge equal to a threshold falls to the more severe level.
	if (remaining > low_thr) {
		return battery_status_s::WARNING_NONE;
	}

	if (remaining > crit_thr) {
		return battery_status_s::WARNING_LOW;
	}

	if (remaining > emergency_thr) {
		return battery_status_s::WARNING_CRITICAL;
	}

	return battery_status_s::WARNING_EMERGENCY;
}

float cell_delta(const float *cells, int n, float previous_delta, float &min_cell)
{
	// With n at 0 the minimum is 0 and the result is half the previous spread.
	float min_v = n > 0 ? cells[0] : 0.f;
	float max_v = min_v;

	for (int c = 1; c < n; c++) {
		min_v = fminf(min_v, cells[c]);
		max_v = fmaxf(max_v, cells[c]);
	}

	min_cell = min_v;
	return 0.5f * (max_v - min_v) + 0.5f * previous_delta;
}

} // namespace sbs
