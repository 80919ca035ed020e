/*
 * Delays a requested change until it has stood for the time set for its direction, judged only by
 * the times passed in; repeating a pending request does not restart the wait.
 */
#include "hysteresis.h"

namespace systemlib
{

void Hysteresis::set_hysteresis_time_from(bool from_state, hrt_abstime new_hysteresis_time_us)
{
	if (from_state) {
		_time_from_true_us = new_hysteresis_time_us;

	} else {
		_time_from_false_us = new_hysteresis_time_us;
	}
}

void Hysteresis::set_state_and_update(bool new_state, hrt_abstime now_us)
{
	if (new_state == _state) {
		_requested_state = _state;   // cancels a pending change

	} else if (new_state != _requested_state) {
		_requested_state = new_state;
		_last_time_to_change_state = now_us;
	}

	update(now_us);
}

void Hysteresis::update(hrt_abstime now_us)
{
	if (_requested_state == _state) {
		return;
	}

	// The state being left selects the hold time.
	const hrt_abstime hold = _state ? _time_from_true_us : _time_from_false_us;

	if (now_us >= _last_time_to_change_state + hold) {
		_state = _requested_state;
	}
}

} // namespace systemlib
