#include "fw_autotune_gains.hpp"

#include <pole_placement.hpp>

#include <mathlib/mathlib.h>

#include <cfloat>
#include <cmath>

namespace fw_autotune
{

static constexpr float kRiseTime = 0.2f;
static constexpr float kMargin = 0.4f;

AxisGains computeGains(const matrix::Vector<float, 5> &coeff, float input_scale, float dt)
{
	const float a1 = coeff(0);
	const float a2 = coeff(1);
	const float b = (coeff(2) + coeff(3) + coeff(4)) * input_scale;

	// a model without input gain has no static gain to invert: no feed-forward
	const float kff = fabsf(b) >= FLT_EPSILON ? (1.f + a1 + a2) / b : 0.f;

	// the design on the model brought to unit static gain by the feed-forward
	const autotune::PidGains pid = autotune::placePoles(a1, a2, kff * b, dt, kRiseTime, kMargin);

	AxisGains gains{pid.kc, pid.ki, kff, pid.kd, 1.f};
	const float att_p = math::constrain(0.95493f / (pid.kc + kff), 1.f, 5.f);
	gains.att_p = std::isfinite(att_p) ? att_p : 1.f;
	return gains;
}

bool areGainsGood(int32_t axes, const matrix::Vector3f &rate_k, const matrix::Vector3f &rate_i,
		  const matrix::Vector3f &rate_ff, const matrix::Vector3f &att_p)
{
	for (int i = 0; i < 3; i++) {
		if (!(axes & (1 << i))) {
			continue;
		}

		// written so that a NaN fails every comparison
		if (!(rate_k(i) > 0.f && rate_k(i) < 4.f)
		    || !(rate_i(i) > 0.f && rate_i(i) < 10.f)
		    || !(rate_ff(i) > 0.f && rate_ff(i) < 2.f)
		    || !(att_p(i) > 0.f && att_p(i) < 12.f)) {
			return false;
		}
	}

	return true;
}

} // namespace fw_autotune
