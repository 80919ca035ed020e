// Multicopter takeoff state machine.

#include "Takeoff.hpp"

#include <mathlib/mathlib.h>

void TakeoffHandling::generateInitialRampValue(float velocity_p_gain)
{
	_takeoff_ramp_vz_init = -9.80665f / math::max(velocity_p_gain, 0.01f);
}

void TakeoffHandling::updateTakeoffState(const bool armed, const bool landed, const bool want_takeoff,
		const bool skip_takeoff, const hrt_abstime now_us)
{
	_spoolup_time_hysteresis.set_state_and_update(armed, now_us);

	// each case falls through to the next once its transition fires
	switch (_takeoff_state) {
	case TakeoffState::disarmed:
		if (!armed) { break; }

		_takeoff_state = TakeoffState::spoolup;

		[[fallthrough]];
	case TakeoffState::spoolup:
		if (!_spoolup_time_hysteresis.get_state()) { break; }

		_takeoff_state = TakeoffState::ready_for_takeoff;

		[[fallthrough]];
	case TakeoffState::ready_for_takeoff:
		if (!want_takeoff) { break; }

		_takeoff_state = TakeoffState::rampup;
		_takeoff_ramp_progress = 0.f;

		[[fallthrough]];
	case TakeoffState::rampup:
		if (_takeoff_ramp_progress < 1.f) { break; }

		_takeoff_state = TakeoffState::flight;

		[[fallthrough]];
	case TakeoffState::flight:
		if (landed) {
			_takeoff_state = TakeoffState::ready_for_takeoff;
		}

		break;
	}

	// Applied after the switch: disarming wins from any state, even over skip_takeoff.
	if (!armed) {
		_takeoff_state = TakeoffState::disarmed;

	} else if (skip_takeoff) {
		_takeoff_state = TakeoffState::flight;
	}
}

float TakeoffHandling::updateRamp(const float dt, const float takeoff_desired_vz)
{
	float upwards_velocity_limit = takeoff_desired_vz;

	if (_takeoff_state < TakeoffState::rampup) {
		upwards_velocity_limit = _takeoff_ramp_vz_init;
	}

	if (_takeoff_state == TakeoffState::rampup) {
		// A ramp time of zero, or up to dt, finishes in one step without the division.
		if (_takeoff_ramp_time > dt) {
			_takeoff_ramp_progress += dt / _takeoff_ramp_time;

		} else {
			_takeoff_ramp_progress = 1.f;
		}

		if (_takeoff_ramp_progress < 1.f) {
			upwards_velocity_limit = _takeoff_ramp_vz_init + (takeoff_desired_vz - _takeoff_ramp_vz_init) * _takeoff_ramp_progress;
		}
	}

	return upwards_velocity_limit;
}
