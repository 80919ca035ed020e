/*
 * Models an ESC that maps pulse widths onto the factory range, after learning its own limits at
 * power-up if asked to. A long pulse at the first powered call starts the learning: top, then a
 * steady bottom, then running. Other starts go straight to running with the range already held.
 * SimPwmEscs picks the ESC for an output and supplies the simulated time.
 */
#include <kav_devices/sim_pwm_esc.h>

#include <kav_host/lockstep.h>

#include <cmath>
#include <cstdio>

namespace kav::devices
{

bool PwmEsc::drive(bool powered, bool seen, double high_us, uint64_t now_us, double &out_us, bool *learnt)
{
	if (learnt != nullptr) {
		*learnt = false;
	}

	if (!powered) {
		_state = State::Off;
		return false;
	}

	if (_state == State::Off) {
		// power-up: the pulse now decides
		_state = seen && high_us > kTopThreshold ? State::LearningTop : State::Running;
		_since_us = now_us;
		_sum = 0.0;
		_count = 0;
	}

	switch (_state) {
	case State::LearningTop:
		if (!seen) {
			return false;
		}

		// The mean so far is the reference; the zero count is tested first so that it is never a
		// divisor.
		if (_count == 0 || high_us > _sum / _count - kDrop) {
			_sum += high_us;
			_count++;
			return false;
		}

		if (now_us - _since_us < kTopHoldUs) {
			// a glitch at power-up, not a stick held at the top
			_state = State::Running;
			break;
		}

		_max = _sum / _count;
		_state = State::LearningBottom;
		_since_us = now_us;
		_sum = high_us;
		_count = 1;
		return false;

	case State::LearningBottom:
		if (!seen) {
			return false;
		}

		// A jump restarts the hold with this pulse as its first sample, so the mean leaves out the
		// pulses before it.
		if (std::fabs(high_us - _sum / _count) > kSteady) {
			_since_us = now_us;
			_sum = 0.0;
			_count = 0;
		}

		_sum += high_us;
		_count++;

		if (now_us - _since_us >= kBottomHoldUs) {
			_min = _sum / _count;
			_state = State::Running;

			if (learnt != nullptr) {
				*learnt = true;
			}
		}

		return false;

	case State::Off:
	case State::Running:
		break;
	}

	if (!seen) {
		return false;
	}

	// With 1100..1900 learnt, 1300 gives 1000 + 200 / 800 * 1000 = 1250.
	out_us = kFactoryMin + (high_us - _min) / (_max - _min) * (kFactoryMax - kFactoryMin);
	return true;
}

SimPwmEscs &SimPwmEscs::instance()
{
	static SimPwmEscs escs;
	return escs;
}

bool SimPwmEscs::drive_locked(int output, bool powered, bool seen, double high_us, double &out_us)
{
	if (output < 0 || output >= kOutputs) {
		return false;
	}

	PwmEsc &esc = _escs[output];
	bool learnt = false;
	const bool driven = esc.drive(powered, seen, high_us, kav::host::now(), out_us, &learnt);

	if (learnt) {
		std::fprintf(stderr, "pwm esc %d: range %.0f..%.0f us learnt\n", output + 1, esc.range_min(), esc.range_max());
	}

	return driven;
}

} // namespace kav::devices
