/*
 * Compares the change of the bottom distance with the vertical velocity and keeps a yes/no verdict
 * on whether they agree. Each update with a usable time step feeds a signed, low-passed test
 * ratio. The verdict drops when that filtered ratio reaches a magnitude of 1 without recent
 * horizontal motion; it returns only with enough vertical speed, a passing ratio and a delay since
 * the last failure.
 */
#include "range_finder_consistency_check.h"

#include <cmath>

namespace estimator
{

void RangeFinderConsistencyCheck::update(float dist_bottom, float dist_bottom_var, float vz, float vz_var,
		bool horizontal_motion, uint64_t time_us)
{
	if (horizontal_motion) {
		_time_last_horizontal_motion = time_us;
	}

	const float dt = (_time_last_update_us != 0 && time_us > _time_last_update_us)
			 ? float(time_us - _time_last_update_us) * 1e-6f : 0.f;

	if (dt >= 0.001f && dt <= 0.5f) {
		const float innov = -vz - (dist_bottom - _dist_bottom_prev) / dt;
		// Two distances enter the difference, hence the factor 2. With both variances 0.01, a 1 m
		// jump in 0.1 s gives an innovation of -10, a variance of 2.01 and, at gate 1, a ratio of
		// about 50.
		const float innov_var = 2.f * dist_bottom_var / (dt * dt) + vz_var;
		const float ratio = innov * innov / (_gate * _gate * innov_var);

		if (std::isfinite(ratio)) {
			_innov = innov;
			_innov_var = innov_var;
			_test_ratio = ratio;
			_signed_test_ratio_lpf.update(innov >= 0.f ? ratio : -ratio, dt);

			const bool no_motion = time_us > _time_last_horizontal_motion + kNoMotionTimeUs;

			if (fabsf(_signed_test_ratio_lpf.getState()) >= 1.f && no_motion) {
				_is_kinematically_consistent = false;
				_time_last_inconsistent_us = time_us;

			} else if (fabsf(vz) > kMinVz && _test_ratio < 1.f
				   && time_us > _time_last_inconsistent_us + kConsistencyHystUs) {
				_is_kinematically_consistent = true;
			}
		}
	}

	// Stored even when the step was too short or too long, so after a gap the next difference
	// starts from this sample.
	_time_last_update_us = time_us;
	_dist_bottom_prev = dist_bottom;
}

} // namespace estimator
