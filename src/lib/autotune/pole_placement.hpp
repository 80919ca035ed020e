#pragma once
// Rate-loop gains by pole placement on an identified ARX(2, 2, 1) model, shared by the attitude autotuners.

namespace autotune
{

struct PidGains {
	float kc;   // proportional gain (ideal form)
	float ki;   // integral gain (ideal form, 1/s)
	float kd;   // derivative gain (ideal form, s)
};

// a1, a2: the model's poles; b: the sum of its input coefficients as designed for; dt: the model period
// (s, > 0); rise_time: the desired closed-loop rise time (s, > 0); margin: the design's constant term of
// the denominator. A model without finite gains gives zeros (which no plausibility check accepts).
PidGains placePoles(float a1, float a2, float b, float dt, float rise_time, float margin);

} // namespace autotune
