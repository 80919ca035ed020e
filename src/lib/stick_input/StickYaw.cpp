// Yaw stick handling.

#include "StickYaw.hpp"

#include <mathlib/mathlib.h>
#include <matrix/math.hpp>

#include <cfloat>
#include <cmath>

void StickYaw::reset(float yaw, float unaided_yaw)
{
	if (std::isfinite(unaided_yaw)) {
		_yaw_error_lpf.reset(matrix::wrap_pi(yaw - unaided_yaw));
	}
}

void StickYaw::ekfResetHandler(float delta_yaw)
{
	// A heading reset moves the yaw error by the same step. Shifting the filter state and the
	// reference together keeps the step from looking like convergence or changing the correction.
	_yaw_error_lpf.reset(matrix::wrap_pi(_yaw_error_lpf.getState() + delta_yaw));
	_yaw_error_ref = matrix::wrap_pi(_yaw_error_ref + delta_yaw);
}

void StickYaw::generateYawSetpoint(float &yawspeed_setpoint, float &yaw_setpoint, float stick_yaw, float yaw,
				   float deltatime, float unaided_yaw)
{
	// Kept before updateYawCorrection() overwrites it, as updateYawLock() needs both values.
	const float correction_prev = _yaw_correction;

	if (updateYawCorrection(yaw, unaided_yaw, deltatime)) {
		yaw_setpoint = NAN;   // re-lock at the present heading
	}

	_yawspeed_filter.setParameters(deltatime, _param_mpc_man_y_tau.get());
	yawspeed_setpoint = _yawspeed_filter.update(
				    stick_yaw * math::min(math::radians(_param_mpc_man_y_max.get()), _yawspeed_constraint));
	updateYawLock(yaw_setpoint, yawspeed_setpoint, yaw, correction_prev);
}

bool StickYaw::updateYawCorrection(float yaw, float unaided_yaw, float deltatime)
{
	// The correction stays as it was, so old and new cancel out in updateYawLock() and the lock
	// does not move.
	if (!std::isfinite(unaided_yaw)) {
		return false;
	}

	const float yaw_error = matrix::wrap_pi(yaw - unaided_yaw);
	const float yaw_error_hpf = matrix::wrap_pi(yaw_error - _yaw_error_lpf.getState());
	_yaw_error_lpf.update(yaw_error, deltatime);

	bool convergence_ended = false;

	// More than 1 degree away from the slow average counts as converging. The reference is then
	// frozen and the correction follows the error; otherwise the reference tracks the error and
	// the correction is zero.
	if (std::fabs(yaw_error_hpf) > 0.017453292f) {
		_yaw_estimate_converging = true;

	} else {
		_yaw_error_ref = yaw_error;
		convergence_ended = _yaw_estimate_converging;
		_yaw_estimate_converging = false;
	}

	_yaw_correction = matrix::wrap_pi(yaw_error - _yaw_error_ref);
	return convergence_ended;
}

void StickYaw::updateYawLock(float &yaw_setpoint, float yawspeed_setpoint, float yaw, float correction_prev) const
{
	if (std::fabs(yawspeed_setpoint) > FLT_EPSILON) {
		yaw_setpoint = NAN;

	} else if (std::isfinite(yaw_setpoint)) {
		// Swaps the old correction for the new one: a lock at 1.00 moves to 1.03 when the
		// correction goes from 0.02 to 0.05.
		yaw_setpoint = matrix::wrap_pi(yaw_setpoint - correction_prev + _yaw_correction);

	} else {
		yaw_setpoint = yaw;
	}
}
