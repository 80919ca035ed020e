// Nose-wheel steering controller.

#include "WheelController.hpp"

#include <mathlib/mathlib.h>

#include <cmath>

float WheelController::control_attitude(float yaw_setpoint, float yaw)
{
	if (!std::isfinite(yaw_setpoint) || !std::isfinite(yaw)) {
		return _body_rate_setpoint;
	}

	// Wrapping takes the short way round: from -3 to a setpoint of 3 rad the error is -0.28, not
	// 6.
	const float error = matrix::wrap_pi(yaw_setpoint - yaw);
	_body_rate_setpoint = error / _tc;

	// A maximum of 0.01 rad/s or less switches the limit off.
	if (_max_rate > 0.01f) {   // rad/s
		_body_rate_setpoint = math::constrain(_body_rate_setpoint, -_max_rate, _max_rate);
	}

	return _body_rate_setpoint;
}

float WheelController::control_bodyrate(float dt, float body_z_rate, float groundspeed, float groundspeed_scaler)
{
	if (!std::isfinite(body_z_rate) || !std::isfinite(groundspeed) || !std::isfinite(groundspeed_scaler)) {
		return math::constrain(_last_output, -1.f, 1.f);
	}

	const float rate_error = _body_rate_setpoint - body_z_rate;

	// At 1 m/s or slower the integrator is frozen, not cleared, and its stored value still enters
	// the output.
	if (_k_i > 0.f && groundspeed > 1.f) {
		float id = rate_error * dt * groundspeed_scaler * groundspeed_scaler;

		// no winding further into a saturated output
		if ((_last_output < -1.f && id <= 0.f) || (_last_output > 1.f && id >= 0.f)) {
			id = 0.f;
		}

		_integrator = math::constrain(_integrator + id * _k_i, -_integrator_max, _integrator_max);
	}

	const float output = _body_rate_setpoint * _k_ff * groundspeed_scaler
			     + rate_error * _k_p * groundspeed_scaler * groundspeed_scaler + _integrator;
	// Stored before clamping, because the saturation test above looks for values beyond 1; a
	// clamped value would never trigger it.
	_last_output = output;
	return math::constrain(output, -1.f, 1.f);
}
