#pragma once
// Rate and attitude gains of one axis by pole placement on an identified ARX(2, 2, 1) model, and the
// plausibility check of a complete set.

#include <matrix/math.hpp>

namespace mc_autotune
{

struct AxisGains {
	float kc;      // proportional gain (ideal form)
	float ki;      // integral gain (ideal form, 1/s)
	float kd;      // derivative gain (ideal form, s)
	float att_p;   // attitude gain (1/s)
};

static constexpr float kAttitudeGainMin = 2.f;
static constexpr float kAttitudeGainMax = 6.5f;

// coeff = (a1, a2, b0, b1, b2) as estimated on the scaled input; input_scale undoes the scaling;
// dt is the model period and rise_time the desired closed-loop rise time (both s, > 0).
AxisGains computeGains(const matrix::Vector<float, 5> &coeff, float input_scale, float dt, float rise_time);

// Per-axis rate gains (ideal form) and attitude gains of roll, pitch and yaw.
bool areGainsGood(const matrix::Vector3f &rate_k, const matrix::Vector3f &rate_i, const matrix::Vector3f &rate_d,
		  const matrix::Vector3f &att_p);

} // namespace mc_autotune
