// fw_autotune_attitude_control's excitation: the amplitude search with its 1 Hz sine, the sweeps or the
// step train, scaled to each axis's rates with their low-frequency part removed.

#include "FwAutotuneAttitudeControl.hpp"

#include <mathlib/mathlib.h>

#include <cfloat>
#include <cmath>

using matrix::Vector3f;

namespace
{

// Both are measured from the last amplitude increase, so the second window itself also lasts one
// second.
constexpr hrt_abstime kFirstPeriodUs = 1000000;
constexpr hrt_abstime kSecondPeriodUs = 2000000;
constexpr float kPi = 3.14159265f;
constexpr float kTwoPi = 2.f * kPi;

} // namespace

// Runs one step of the search per call: an amplitude is accepted once the rate reaches target in
// two windows in a row, and a window without it raises the amplitude by one step. The rate is
// compared with its sign, as the caller passes it.
void FwAutotuneAttitudeControl::updateAmplitudeDetectionState(hrt_abstime now, float rate, float target)
{
	switch (_amplitude_detection_state) {
	case amplitudeDetectionState::init:
		_signal_amp = kSignalAmpStep;
		_rate_reached = false;
		_time_last_amplitude_increase = _state_start_time;
		_amplitude_detection_state = amplitudeDetectionState::first_period;
		break;

	case amplitudeDetectionState::first_period:
	case amplitudeDetectionState::second_period: {
			_rate_reached = _rate_reached || rate >= target;
			const bool first = _amplitude_detection_state == amplitudeDetectionState::first_period;

			if (now - _time_last_amplitude_increase > (first ? kFirstPeriodUs : kSecondPeriodUs)) {
				if (!_rate_reached) {
					_amplitude_detection_state = amplitudeDetectionState::increase_amplitude;

				} else {
					_amplitude_detection_state = first ? amplitudeDetectionState::second_period
								     : amplitudeDetectionState::set_amplitude;
				}

				// Cleared so that the second window needs a hit of its own.
				_rate_reached = false;
			}

			break;
		}

	case amplitudeDetectionState::increase_amplitude:
		_time_last_amplitude_increase = now;
		_signal_amp += kSignalAmpStep;
		_amplitude_detection_state = _signal_amp > kSignalAmpMax ? amplitudeDetectionState::set_amplitude
					     : amplitudeDetectionState::first_period;
		break;

	case amplitudeDetectionState::set_amplitude:
		// Takes back the last step, so a search that ran past kSignalAmpMax ends within it. If the
		// first amplitude was enough, the difference is 0 and the lower bound keeps one step.
		_signal_amp = math::constrain(_signal_amp - kSignalAmpStep, kSignalAmpStep, kSignalAmpMax);
		_amplitude_detection_state = amplitudeDetectionState::complete;
		break;

	case amplitudeDetectionState::complete:
		break;
	}
}

float FwAutotuneAttitudeControl::getIdentificationSignal(hrt_abstime now)
{
	const float t = float(now - _state_start_time) * 1e-6f;
	const float duration = float(_param_fw_at_sysid_time.get());
	const float f0 = _param_fw_at_sysid_f0.get();
	const float f1 = _param_fw_at_sysid_f1.get();
	float s = 0.f;

	switch (_param_fw_at_sysid_type.get()) {
	case 0:
		s = _step_train.nextLevel();
		break;

	case 1:
		if (t <= duration) {
			// The phase is the integral of a frequency that moves linearly from f0 to f1: from 1
			// Hz to 3 Hz over 10 s it is 2 Hz at 5 s.
			s = sinf(kTwoPi * (f0 * t + (f1 - f0) * t * t / (2.f * duration)));
		}

		break;

	case 2:
		if (t <= duration) {
			const float ln_r = logf(f1 / math::max(f0, 0.1f));

			// equal start and end frequencies: a sine at f0
			s = fabsf(ln_r) > FLT_EPSILON ? sinf(kTwoPi * f0 * duration * (expf(ln_r * t / duration) - 1.f) / ln_r)
			    : sinf(kTwoPi * f0 * t);
		}

		break;

	default:
		break;
	}

	return _signal_amp * s;
}

Vector3f FwAutotuneAttitudeControl::scaleInputSignal(float s)
{
	Vector3f out{};
	float r = 0.f;
	// Read before the update below, so the output is r less the low-pass of the earlier calls.
	const float f = _signal_filter.getState();
	const bool test = _state == state::test;

	// the limits hold both ways
	if (axisOfState() == 0 || test) {
		const float lim = rateLimit(0);
		// For s = 1 and a time constant of 0.4 s this is 0.3927 / 0.4 = 0.98 rad/s before the
		// limit.
		r = math::constrain(s * kPi / 8.f / _param_fw_r_tc.get(), -lim, lim);
		out(0) = r - f;
	}

	if (axisOfState() == 1 || test) {
		const float lim = rateLimit(1);
		r = math::constrain(s * kPi / 8.f / _param_fw_p_tc.get(), -lim, lim);
		out(1) = r - f;
	}

	if (axisOfState() == 2) {
		const float lim = math::min(inverse(_param_fw_yr_p.get() + _param_fw_yr_ff.get()), rateLimit(2));
		r = math::constrain(s, -lim, lim);
		out(2) = r - f;
	}

	_signal_filter.update(r);
	return out;
}

Vector3f FwAutotuneAttitudeControl::excitation(hrt_abstime now)
{
	if (!_are_filters_initialized) {
		return Vector3f();
	}

	if (amplitudeDetecting()) {
		// a 1 Hz sine of the amplitude searched for
		const float t = float(now - _state_start_time) * 1e-6f;
		// One second holds a full cycle, so a search window sees a positive peak whatever its
		// phase.
		return scaleInputSignal(_signal_amp * sinf(kTwoPi * t));
	}

	// getIdentificationSignal() has already applied _signal_amp.
	return scaleInputSignal(getIdentificationSignal(now));
}
