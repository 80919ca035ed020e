// Body-rate PID law.

#include "rate_control.hpp"

#include <mathlib/mathlib.h>

#include <cmath>

using matrix::Vector3f;

static constexpr float kInverse400DegPerS = 1.f / math::radians(400.f);

void RateControl::setPidGains(const Vector3f &P, const Vector3f &I, const Vector3f &D)
{
	_gain_p = P;
	_gain_i = I;
	_gain_d = D;
}

void RateControl::setSaturationStatus(const matrix::Vector<bool, 3> &saturation_positive,
				      const matrix::Vector<bool, 3> &saturation_negative)
{
	for (size_t i = 0; i < 3; i++) {
		_control_allocator_saturation_positive[i] = saturation_positive(i);
		_control_allocator_saturation_negative[i] = saturation_negative(i);
	}
}

void RateControl::setPositiveSaturationFlag(size_t axis, bool is_saturated)
{
	if (axis < 3) {
		_control_allocator_saturation_positive[axis] = is_saturated;
	}
}

void RateControl::setNegativeSaturationFlag(size_t axis, bool is_saturated)
{
	if (axis < 3) {
		_control_allocator_saturation_negative[axis] = is_saturated;
	}
}

Vector3f RateControl::update(const Vector3f &rate, const Vector3f &rate_sp, const Vector3f &angular_accel,
			     const float dt, const bool landed)
{
	Vector3f torque;

	for (size_t i = 0; i < 3; i++) {
		const float rate_error = rate_sp(i) - rate(i);
		// the integrator of before this step
		torque(i) = _gain_p(i) * rate_error + _rate_int(i) - _gain_d(i) * angular_accel(i) + _gain_ff(i) * rate_sp(i);

		if (!landed) {
			updateIntegral(i, rate_error, dt);
		}
	}

	return torque;
}

void RateControl::updateIntegral(size_t i, float rate_error, const float dt)
{
	if (_control_allocator_saturation_positive[i]) {
		rate_error = math::min(rate_error, 0.f);
	}

	if (_control_allocator_saturation_negative[i]) {
		rate_error = math::max(rate_error, 0.f);
	}

	// errors of 400 deg/s and more do not integrate
	const float i_factor_root = rate_error * kInverse400DegPerS;
	const float i_factor = math::max(0.f, 1.f - i_factor_root * i_factor_root);
	const float candidate = _rate_int(i) + i_factor * _gain_i(i) * rate_error * dt;

	if (std::isfinite(candidate)) {
		_rate_int(i) = math::constrain(candidate, -_lim_int(i), _lim_int(i));
	}
}

void RateControl::getRateControlStatus(rate_ctrl_status_s &rate_ctrl_status) const
{
	rate_ctrl_status.rollspeed_integ = _rate_int(0);
	rate_ctrl_status.pitchspeed_integ = _rate_int(1);
	rate_ctrl_status.yawspeed_integ = _rate_int(2);
}
