#pragma once
// Fixed-wing rate-loop gains (P, I, feed-forward) and the attitude gain from an identified ARX(2, 2, 1)
// model, and the plausibility check of the axes tuned.

#include <matrix/math.hpp>

#include <cstdint>

namespace fw_autotune
{

struct AxisGains {
	float kc;      // rate P
	float ki;      // rate I in ideal form (1/s)
	float kff;     // rate feed-forward: the inverse of the model's static gain
	float aux;     // the design's derivative term (published, not used)
	float att_p;   // attitude gain (1/s), within 1..5
};

enum Axes : uint8_t { kRoll = 1, kPitch = 2, kYaw = 4 };

// coeff = (a1, a2, b0, b1, b2) as estimated on the scaled input; input_scale undoes the scaling;
// dt is the model period (s, > 0).
AxisGains computeGains(const matrix::Vector<float, 5> &coeff, float input_scale, float dt);

// The gains of the axes selected by the bits of axes (rate k, i, ff and the attitude gain per axis).
bool areGainsGood(int32_t axes, const matrix::Vector3f &rate_k, const matrix::Vector3f &rate_i,
		  const matrix::Vector3f &rate_ff, const matrix::Vector3f &att_p);

} // namespace fw_autotune
