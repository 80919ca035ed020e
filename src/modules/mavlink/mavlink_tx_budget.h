#pragma once
// Bytes a link may still send at a given rate: a bucket that fills at the rate, holds at most 50 ms of
// it (and at least one full frame), and empties by what is sent. Rate 0: no limit.

#include <drivers/drv_hrt.h>

#include <climits>
#include <cstdint>

class MavlinkTxBudget
{
public:
	void set_rate(unsigned bytes_per_s)
	{
		_rate = bytes_per_s;
		const uint64_t cap = uint64_t(bytes_per_s) / 20;
		_cap = int64_t(cap > kMinCap ? cap : kMinCap) * kScale;
		_level = _cap;
		_last = 0;
	}

	// Bytes that may go now.
	unsigned available(hrt_abstime now)
	{
		if (_rate == 0) {
			return UINT_MAX;
		}

		if (_last != 0 && now > _last) {
			const hrt_abstime dt = now - _last;
			// beyond a second the bucket is full anyway
			const int64_t gain = int64_t(dt < 1000000 ? dt : 1000000) * int64_t(_rate);
			_level = _level + gain < _cap ? _level + gain : _cap;
		}

		if (_last == 0 || now > _last) {
			_last = now;
		}

		return _level > 0 ? unsigned(_level / kScale) : 0;
	}

	void spend(unsigned bytes)
	{
		if (_rate != 0) {
			_level -= int64_t(bytes) * kScale;
			_level = _level > -_cap ? _level : -_cap;
		}
	}

private:
	static constexpr int64_t kScale = 1000000;   // the level in bytes x 1e6: rate x microseconds
	static constexpr uint64_t kMinCap = 280;     // one frame of the largest size

	unsigned _rate{0};
	int64_t _cap{0};
	int64_t _level{0};
	hrt_abstime _last{0};
};
