#pragma once
// Tick arithmetic of a 16-bit timer's counter (a period of 1..65536 ticks) without a division where the
// period allows it: the high-resolution timer runs with a power-of-two period.

#include <cstdint>

namespace kav::chip
{

// x modulo period.
inline uint64_t ticks_mod(uint64_t x, uint64_t period)
{
	return (period & (period - 1)) == 0 ? x & (period - 1) : x % period;
}

// Ticks from count cur forward to count target, both below period; 0 when they are equal.
inline uint64_t ticks_between(uint64_t cur, uint64_t target, uint64_t period)
{
	return target >= cur ? target - cur : target + period - cur;
}

} // namespace kav::chip
