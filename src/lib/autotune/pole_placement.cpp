/*
 * Computes PID gains in closed form from the model and the desired rise time; den and s are the
 * divisors that decide whether gains exist.
 */
#include "pole_placement.hpp"

#include <cfloat>
#include <cmath>

namespace autotune
{

PidGains placePoles(float a1, float a2, float b, float dt, float rise_time, float margin)
{
	const float e = expf(-2.f * dt / rise_time);
	const float m = 1.f - a1 - 2.f * e;
	const float den = margin + (1.f + m) * b;
	const float s = a2 + (a1 + a2) * m;

	// The negated comparisons also catch NaN, which a plain "< FLT_EPSILON" would let through.
	if (!(fabsf(den) >= FLT_EPSILON) || !(fabsf(s) >= FLT_EPSILON)) {
		return PidGains{0.f, 0.f, 0.f};
	}

	return PidGains{-s / den, -0.2f * (1.f - e) * (1.f - e) / (dt * s), -dt * a2 * m / s};
}

} // namespace autotune
