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

	int interval = _interval;

	if (!const_rate()) {
		interval = int(float(interval) / _mavlink->get_rate_mult());
	}

	if (interval == 0) {
		return 0;
	}

	const int64_t dt = int64_t(t - _last_sent);
	const int slack = 3 * (int(_mavlink->get_main_loop_delay()) / 10);

	if ((interval < 0 || dt > interval - slack) && send()) {
		if (interval > 0 && double(dt) < 1.5 * interval) {
			_last_sent += hrt_abstime(interval);

		} else {
			_last_sent = t;
		}

		_first_message_sent = true;
		return 0;
	}

	return -1;
}
