// Beep broadcasts (see beep.hpp).

#include "beep.hpp"

#include "../kit/indication_types.h"

#include <lib/parameters/param.h>

// Steps through tunes without blocking: update() fetches a note when the previous duration is
// over, and lets the silence after a note pass as an interval of its own. With the circuit breaker
// set the timer is not started and update() returns at once.
int UavcanBeepController::init()
{
	if (circuit_breaker_enabled("CBRK_BUZZER", CBRK_BUZZER_KEY)) {
		return 0;
	}

	_timer.start(Period);
	return 0;
}

void UavcanBeepController::update(hrt_abstime now)
{
	if (!_timer.due(now)) {
		return;
	}

	if (_tune_control_sub.update(&_tune) && _tune.timestamp > 0) {
		_tunes.set_control(_tune);
	}

	if (now - _interval_timestamp < _duration) {
		return;
	}

	_interval_timestamp = now;

	if (_silence_length > 0) {
		_duration = _silence_length;
		_silence_length = 0;
		return;
	}

	if (_tunes.get_next_note(_frequency, _duration, _silence_length) != Tunes::Status::Continue) {
		// A zero duration lets the next due call ask again, so a new tune starts without a wait.
		_duration = 0;
		return;
	}

	if (_frequency == 0) {
		return;   // a pause: its duration passes silently
	}

	uavcan::BeepCommand cmd;
	cmd.frequency = float(_frequency);
	cmd.duration = float(_duration) * 1e-6f;
	uint8_t buf[4];
	const int n = uavcan::encode(cmd, buf, sizeof(buf));

	if (n > 0) {
		_node.broadcast(uavcan::dt::BeepCommand, Priority, buf, size_t(n));
	}
}
