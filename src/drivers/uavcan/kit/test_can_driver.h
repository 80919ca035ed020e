/*
 * Lets a node run with no hardware and no real time: the clock stands still until a test moves
 * mono, and both interfaces read their timestamps from it. A test queues frames in rx, spins the
 * node, which drains them through receive(), and then inspects sent. The clock is held by
 * reference and has to outlive the driver.
 */
#pragma once
// A CAN driver and clock in memory for the kit's tests: frames sent are kept per interface (with
// their loopback copy when asked), frames to receive are queued by the test.

#include "can_io.h"

#include <deque>
#include <vector>

namespace uavcan_test
{

class TestClock : public uavcan::ISystemClock
{
public:
	uavcan::MonotonicTime getMonotonic() const override { return uavcan::MonotonicTime{mono}; }
	// UTC is the monotonic time plus a signed offset, so an adjustment shifts UTC and leaves
	// timeouts alone.
	uavcan::UtcTime getUtc() const override { return uavcan::UtcTime{uint64_t(int64_t(mono) + utc_offset)}; }
	void adjustUtc(uavcan::UtcDuration a) override
	{
		utc_offset += a.usec;
		adjustments.push_back(a.usec);
	}

	// Starting above zero matters to code such as GlobalTimeSyncMaster, where a stored time of 0
	// means nothing was published yet.
	uint64_t mono{1000000};
	int64_t utc_offset{0};
	std::vector<int64_t> adjustments;
};

class TestIface : public uavcan::ICanIface
{
public:
	explicit TestIface(TestClock &clock) : _clock(clock) {}

	int16_t send(const uavcan::CanFrame &frame, uavcan::MonotonicTime, uavcan::CanIOFlags flags) override
	{
		// A refused frame is neither recorded nor looped back.
		if (full) {
			return 0;
		}

		sent.push_back(frame);

		if (flags & uavcan::CanIOFlagLoopback) {
			loopback.push_back(frame);
		}

		return 1;
	}

	int16_t receive(uavcan::CanFrame &out, uavcan::MonotonicTime &mono, uavcan::UtcTime &utc,
			uavcan::CanIOFlags &flags) override
	{
		// The time is that of this call, not of when the test queued the frame.
		mono = _clock.getMonotonic();
		utc = _clock.getUtc();

		// Loopback copies go ahead of received frames.
		if (!loopback.empty()) {
			out = loopback.front();
			loopback.pop_front();
			flags = uavcan::CanIOFlagLoopback;
			return 1;
		}

		if (rx.empty()) {
			return 0;
		}

		out = rx.front();
		rx.pop_front();
		flags = 0;
		return 1;
	}

	int16_t configureFilters(const uavcan::CanFilterConfig *, uint16_t) override { return 0; }
	uint16_t getNumFilters() const override { return 0; }
	uint64_t getErrorCount() const override { return 0; }

	std::vector<uavcan::CanFrame> sent;
	std::deque<uavcan::CanFrame> rx;
	std::deque<uavcan::CanFrame> loopback;
	bool full{false};

private:
	TestClock &_clock;
};

class TestDriver : public uavcan::ICanDriver
{
public:
	explicit TestDriver(TestClock &clock) : ifaces{TestIface(clock), TestIface(clock)} {}

	uavcan::ICanIface *getIface(uint8_t i) override { return i < 2 ? &ifaces[i] : nullptr; }
	const uavcan::ICanIface *getIface(uint8_t i) const override { return i < 2 ? &ifaces[i] : nullptr; }
	uint8_t getNumIfaces() const override { return 2; }
	int16_t select(uavcan::CanSelectMasks &, const uavcan::CanFrame *(&)[uavcan::MaxCanIfaces], uavcan::MonotonicTime) override
	{
		return 0;
	}

	TestIface ifaces[2];
};

} // namespace uavcan_test
