#include "mavlink_stream.h"

#include "mavlink_main.h"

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

	const int interval = scaled_interval(_interval, const_rate(), _mavlink->get_rate_mult());

	if (interval == 0) {
		return 0;
	}

	if (is_due(interval, int64_t(t - _last_sent), _mavlink->get_main_loop_delay()) && send()) {
		_last_sent = next_last_sent(_last_sent, t, interval);
		_first_message_sent = true;
		return 0;
	}

	return -1;
}
