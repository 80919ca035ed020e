/*
 * Each capture yields the offset between UTC and system time, and sample times are then computed
 * from the receiver's UTC while that capture is recent.
 */
#pragma once
// Sample times of a GNSS receiver corrected by a pulse-per-second capture (UTC against system time).

#include <drivers/drv_hrt.h>
#include <vidi/topics/pps_capture.h>

#include <stdint.h>

class PpsTimeSync
{
public:
	void process_pps(const pps_capture_s &capture)
	{
		if (capture.timestamp == 0 || capture.rtc_timestamp == 0) {
			return;
		}

		_pps_hrt_timestamp = capture.timestamp;
		_pps_rtc_timestamp = capture.rtc_timestamp;
		_time_offset = int64_t(capture.rtc_timestamp) - int64_t(capture.timestamp);
		_initialized = true;
		_updated = true;
	}

	bool is_valid() const
	{
		// The order test keeps the unsigned age from wrapping.
		const hrt_abstime now = hrt_absolute_time();
		return _initialized && _pps_hrt_timestamp <= now && now - _pps_hrt_timestamp < kPpsStaleTimeoutUs;
	}

	uint64_t correct_gps_timestamp(uint64_t system_timestamp, uint64_t utc_timestamp)
	{
		if (!is_valid()) {
			return system_timestamp;
		}

		// A pulse at system time 5000000 with UTC 905000000 gives an offset of 900000000, so UTC
		// 905200000 becomes 5200000.
		const int64_t corrected = int64_t(utc_timestamp) - _time_offset;

		// A new capture has to prove plausible first. A rejected sample leaves the flag set, so
		// the next one is tested again.
		if (_updated) {
			const int64_t difference = corrected - int64_t(system_timestamp);

			if (difference > kPpsMaxCorrectionUs || difference < -kPpsMaxCorrectionUs
			    || corrected > int64_t(hrt_absolute_time()) + 100000) {
				return system_timestamp;
			}

			_updated = false;
		}

		return uint64_t(corrected);
	}

private:
	static constexpr uint64_t kPpsStaleTimeoutUs = 5000000;
	static constexpr int64_t kPpsMaxCorrectionUs = 300000;

	uint64_t _pps_hrt_timestamp{0};
	uint64_t _pps_rtc_timestamp{0};
	int64_t _time_offset{0};
	bool _initialized{false};
	bool _updated{false};
};
