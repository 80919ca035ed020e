#pragma once
// Pacing of the link's protocol managers: passes at most once per interval.

#include <drivers/drv_hrt.h>

class MavlinkRateLimiter
{
public:
	explicit MavlinkRateLimiter(hrt_abstime interval) : _interval(interval) {}

	void set_interval(hrt_abstime interval) { _interval = interval; }

	bool check(hrt_abstime t)
	{
		const hrt_abstime dt = t - _last_sent;

		if (dt == 0 || dt < _interval) {
			return false;
		}

		_last_sent = t;
		return true;
	}

private:
	hrt_abstime _last_sent{0};
	hrt_abstime _interval;
};
