#include "mavlink_stream.h"

#include "mavlink_main.h"

#include <cstring>

MavlinkStream::MavlinkStream(Mavlink *mavlink) : _mavlink(mavlink)
{
	_last_sent = hrt_absolute_time();
}

int MavlinkStream::update(const hrt_abstime &t)
{
	update_data();

	if (_last_sent == 0) {
		if (send()) {
			_last_sent = hrt_absolute_time();
			_first_message_sent = true;
		}

		return 0;
	}

	if (t < _last_sent) {
		return -1;
	}

	const float rate_mult = _mavlink->get_rate_mult();
	uint32_t mult_bits;
	memcpy(&mult_bits, &rate_mult, sizeof(mult_bits));
	const unsigned loop_delay = _mavlink->get_main_loop_delay();

	if (!_rule_valid || _rule_interval != _interval || _rule_mult_bits != mult_bits || _rule_loop_delay != loop_delay) {
		_rule_valid = true;
		_rule_interval = _interval;
		_rule_mult_bits = mult_bits;
		_rule_loop_delay = loop_delay;
		_scaled_interval = scaled_interval(_interval, const_rate(), rate_mult);
		_due_threshold = due_threshold(_scaled_interval, loop_delay);
	}

	const int interval = _scaled_interval;

	if (interval == 0) {
		return 0;
	}

	if (int64_t(t - _last_sent) > _due_threshold && send()) {
		_last_sent = next_last_sent(_last_sent, t, interval);
		_first_message_sent = true;
		return 0;
	}

	return -1;
}
