// Pilot sticks.

#include "Sticks.hpp"

#include <mathlib/mathlib.h>

#include <cmath>

bool Sticks::checkAndUpdateStickInputs()
{
	manual_control_setpoint_s manual;

	if (_manual_control_setpoint_sub.update(&manual)) {
		_positions = matrix::Vector4f(manual.roll, manual.pitch, manual.yaw, manual.throttle);
		const float aux[6] {manual.aux1, manual.aux2, manual.aux3, manual.aux4, manual.aux5, manual.aux6};

		for (int i = 0; i < 6; i++) { _aux_positions[i] = aux[i]; }

		_input_available = manual.valid && _positions.isAllFinite();

	} else {
		failsafe_flags_s flags;

		// Looked at only when no new sample came. Once the loss is flagged, the sticks stay
		// unusable until a valid sample arrives.
		if (_failsafe_flags_sub.update(&flags) && flags.manual_control_signal_lost) {
			_input_available = false;
		}
	}

	if (!_input_available) {
		// Centres the sticks, but the aux values keep their last state.
		_positions.setZero();
	}

	return _input_available;
}

float Sticks::expo(float position) const
{
	return math::expo_deadzone(position, 0.6f, _param_man_deadzone.get());
}

float Sticks::getThrottleZeroCenteredExpo(float e) const
{
	return math::expo_deadzone(getThrottleZeroCentered(), e, _param_man_deadzone.get());
}

void Sticks::limitStickUnitLengthXY(matrix::Vector2f &v)
{
	const float length = v.norm();

	// A diagonal (1, 1) becomes (0.707, 0.707). Shorter vectors pass unchanged, so a zero length
	// is never divided by.
	if (length > 1.f) {
		v /= length;
	}
}

void Sticks::rotateIntoHeadingFrameXY(matrix::Vector2f &v, float yaw, float yaw_setpoint)
{
	// A locked heading is preferred to the measured one, which keeps yaw noise out of the result.
	// At 90 degrees, forward (1, 0) turns into (0, 1).
	const float angle = std::isfinite(yaw_setpoint) ? yaw_setpoint : yaw;
	const float c = std::cos(angle);
	const float s = std::sin(angle);
	v = matrix::Vector2f(c * v(0) - s * v(1), s * v(0) + c * v(1));
}
