/*
 * Turns an identified second-order model into rate and attitude gains for one axis and judges the
 * gains of all three. Results outside the accepted ranges are returned as they are, and
 * areGainsGood() refuses them.
 */
#include "autotune_gains.hpp"

#include <pole_placement.hpp>

#include <mathlib/mathlib.h>

#include <cfloat>
#include <cmath>

namespace mc_autotune
{

AxisGains computeGains(const matrix::Vector<float, 5> &coeff, float input_scale, float dt, float rise_time)
{
	const float b = (coeff(2) + coeff(3) + coeff(4)) * input_scale;
	const autotune::PidGains pid = autotune::placePoles(coeff(0), coeff(1), b, dt, rise_time, 0.7f);

	AxisGains gains{pid.kc, pid.ki, pid.kd, kAttitudeGainMax};

	if (gains.kc == 0.f) {
		// no finite gains for this model: an implausible set that the check refuses
		return gains;
	}

	// A tiny negative value is treated as zero: -0.0005 becomes 0 and passes the check, while
	// -0.002 stays and is refused.
	if (gains.kd > -0.001f && gains.kd < 0.f) {
		gains.kd = 0.f;
	}

	// A stronger rate gain gives a lower attitude gain: kc = 0.2 gives 4.77 before the limits.
	gains.att_p = math::constrain(0.95493f / gains.kc, kAttitudeGainMin, kAttitudeGainMax);

	if (!std::isfinite(gains.att_p)) {
		gains.att_p = kAttitudeGainMax;
	}

	return gains;
}

bool areGainsGood(const matrix::Vector3f &rate_k, const matrix::Vector3f &rate_i, const matrix::Vector3f &rate_d,
		  const matrix::Vector3f &att_p)
{
	// written so that a NaN fails every comparison
	for (int i = 0; i < 3; i++) {
		// The derivative gain alone may be 0.
		if (!(rate_k(i) > 0.f && rate_k(i) < 0.5f)
		    || !(rate_i(i) > 0.f && rate_i(i) < 10.f)
		    || !(rate_d(i) >= 0.f && rate_d(i) < 0.1f)
		    || !(att_p(i) > 0.f && att_p(i) < 12.f)) {
			return false;
		}
	}

	return true;
}

} // namespace mc_autotune
