#pragma once
// The due check of a broadcaster run by the node cycle: started with a period, due once per period.

#include <drivers/drv_hrt.h>

class UavcanPeriodic
{
public:
	void start(hrt_abstime period) { if (_period == 0) { _period = period; } }
	bool running() const { return _period != 0; }
	bool due(hrt_abstime now)
	{
		if (_period == 0 || now < _next) {
			return false;
		}

		_next = (_next == 0 || now - _next >= _period) ? now + _period : _next + _period;
		return true;
	}

private:
	hrt_abstime _period{0};
	hrt_abstime _next{0};
};
