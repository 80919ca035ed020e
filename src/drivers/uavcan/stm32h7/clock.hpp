#pragma once
// The node clock on TIM5: a microsecond monotonic time from the 16-bit counter and its overflows,
// and a UTC time steered towards the bus's time master by a PI loop on the overflow period.

#include "../kit/can_io.h"

namespace uavcan_stm32h7
{

namespace clock
{

void init();
uavcan::MonotonicTime getMonotonic();
uavcan::UtcTime getUtc();
// For interrupt handlers: the same sample without its own critical section.
uint64_t getUtcUSecFromCanInterrupt();
void adjustUtc(uavcan::UtcDuration adjustment);

struct UtcSyncState {
	bool set;
	bool locked;
	uint32_t jump_count;
	float rel_rate_ppm;
	float rel_rate_error_integral;
	int32_t correction_nsec_per_overflow;
};
UtcSyncState utcSyncState();

} // namespace clock

class SystemClock : public uavcan::ISystemClock
{
public:
	static SystemClock &instance();

	uavcan::MonotonicTime getMonotonic() const override { return clock::getMonotonic(); }
	uavcan::UtcTime getUtc() const override { return clock::getUtc(); }
	void adjustUtc(uavcan::UtcDuration adjustment) override { clock::adjustUtc(adjustment); }

private:
	SystemClock() = default;
};

} // namespace uavcan_stm32h7
