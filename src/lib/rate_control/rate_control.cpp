// Body-rate PID law.

#include "rate_control.hpp"

#include <mathlib/mathlib.h>

#include <cmath>

using matrix::Vector3f;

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
	Vector3f rate_error = rate_sp - rate;
	const Vector3f torque = _gain_p.emult(rate_error) + _rate_int - _gain_d.emult(angular_accel)
				+ _gain_ff.emult(rate_sp);

	if (!landed) {
		updateIntegral(rate_error, dt);
	}

	return torque;
}

void RateControl::updateIntegral(Vector3f &rate_error, const float dt)
{
	for (size_t i = 0; i < 3; i++) {
		if (_control_allocator_saturation_positive[i]) {
			rate_error(i) = math::min(rate_error(i), 0.f);
		}

		if (_control_allocator_saturation_negative[i]) {
			rate_error(i) = math::max(rate_error(i), 0.f);
		}

		// errors of 400 deg/s and more do not integrate
		float i_factor = rate_error(i) / math::radians(400.f);
		i_factor = math::max(0.f, 1.f - i_factor * i_factor);

		const float candidate = _rate_int(i) + i_factor * _gain_i(i) * rate_error(i) * dt;

		if (std::isfinite(candidate)) {
			_rate_int(i) = math::constrain(candidate, -_lim_int(i), _lim_int(i));
		}
	}
}

void RateControl::getRateControlStatus(rate_ctrl_status_s &rate_ctrl_status) const
{
	rate_ctrl_status.rollspeed_integ = _rate_int(0);
	rate_ctrl_status.pitchspeed_integ = _rate_int(1);
	rate_ctrl_status.yawspeed_integ = _rate_int(2);
}
