#include "autotune_gains.hpp"

#include <mathlib/mathlib.h>

#include <cfloat>
#include <cmath>

namespace mc_autotune
{

AxisGains computeGains(const matrix::Vector<float, 5> &coeff, float input_scale, float dt, float rise_time)
{
	const float a1 = coeff(0);
	const float a2 = coeff(1);
	const float b = (coeff(2) + coeff(3) + coeff(4)) * input_scale;

	const float e = expf(-2.f * dt / rise_time);
	const float m = 1.f - a1 - 2.f * e;
	const float den = 0.7f + (1.f + m) * b;

	AxisGains gains{0.f, 0.f, 0.f, kAttitudeGainMax};

	if (fabsf(den) < FLT_EPSILON) {
		return gains;
	}

	const float s = a2 + (a1 + a2) * m;

	if (fabsf(s) < FLT_EPSILON) {
		// no finite gains for this model: an implausible set that the check refuses
		return gains;
	}

	gains.kc = -s / den;
	gains.ki = -0.2f * (1.f - e) * (1.f - e) / (dt * s);
	gains.kd = -dt * a2 * m / s;

	if (gains.kd > -0.001f && gains.kd < 0.f) {
		gains.kd = 0.f;
	}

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
		if (!(rate_k(i) > 0.f && rate_k(i) < 0.5f)
		    || !(rate_i(i) > 0.f && rate_i(i) < 10.f)
		    || !(rate_d(i) >= 0.f && rate_d(i) < 0.1f)
		    || !(att_p(i) > 0.f && att_p(i) < 12.f)) {
			return false;
		}
	}

	return true;
}

void StepTrain::reset()
{
	_steps_counter = 5;
	_max_steps = 10;
	_signal_sign = 1;
	_filter_state = 0.f;
}

float StepTrain::next(float amp)
{
	if (_steps_counter > _max_steps) {
		_signal_sign = (_signal_sign == 1) ? 0 : 1;
		_steps_counter = 0;
		_max_steps = (_max_steps < 2) ? 5 : _max_steps - 1;
	}

	_steps_counter++;

	// first-order low-pass with time constant 0.2 s at 0.1 s steps: alpha = 1/3
	static constexpr float kAlpha = kStepS / (kStepS + 0.2f);
	const float u = float(_signal_sign) * amp;
	const float s = u - _filter_state;
	_filter_state += kAlpha * (u - _filter_state);
	return s;
}

} // namespace mc_autotune
