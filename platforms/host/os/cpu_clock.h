#pragma once
// The clock of the fibers' CPU accounting, in host nanoseconds. Where the time-stamp counter can be
// trusted (x86-64, an invariant counter, and the kernel keeps its own time by it) it is read without
// serialising the pipeline and scaled by a factor measured against CLOCK_MONOTONIC over growing windows;
// elsewhere, and until the first window has passed, it is CLOCK_MONOTONIC. Only durations matter: the
// reading follows CLOCK_MONOTONIC's rate, not its value. Wall deadlines stay on CLOCK_MONOTONIC.

#include <cstdint>

#if defined(__x86_64__)
#include <x86intrin.h>
#endif

namespace kav::host
{

struct CpuClock {
	bool counter;        // reading the counter (trusted and calibrated)
	bool trusted;        // the counter may be used
	uint64_t base_tsc;   // the reading is base_ns + (tsc - base_tsc) * mult / 2^32
	uint64_t base_ns;
	uint64_t mult;       // nanoseconds per tick, 32.32 fixed point
	uint64_t due_tsc;    // the next calibration, when the counter passes it
	uint64_t cal_tsc;    // the counter and CLOCK_MONOTONIC at the last calibration
	uint64_t cal_ns;
	uint64_t window_ns;  // until the next calibration
	uint64_t last_ns;    // the latest reading on the scheduler's thread: readings never go back
};

// Written by the scheduler's thread only, under the big lock (apart from last_ns, its own).
extern CpuClock g_cpu_clock;

uint64_t mono_ns();

// Decides whether the counter can be used and starts the first window (the scheduler's thread, once).
void cpu_clock_start();
// CLOCK_MONOTONIC, or a calibration that is due (the scheduler's thread with the big lock).
uint64_t cpu_clock_slow_locked();

inline uint64_t cpu_clock_raw(const CpuClock &c, uint64_t tsc)
{
	const int64_t d = int64_t(tsc - c.base_tsc);   // another core's counter may be a little behind
	return c.base_ns + (d > 0 ? uint64_t((unsigned __int128)uint64_t(d) * c.mult >> 32) : 0);
}

inline uint64_t cpu_clock_tsc()
{
#if defined(__x86_64__)
	return __rdtsc();
#else
	return 0;
#endif
}

inline uint64_t cpu_clock_keep(CpuClock &c, uint64_t v)
{
	if (v < c.last_ns) {
		v = c.last_ns;
	}

	c.last_ns = v;
	return v;
}

// The scheduler's thread, with or without the big lock: never calibrates.
inline uint64_t cpu_clock_ns()
{
	CpuClock &c = g_cpu_clock;
	return cpu_clock_keep(c, c.counter ? cpu_clock_raw(c, cpu_clock_tsc()) : mono_ns());
}

// The scheduler's thread with the big lock: calibrates when a window has passed.
inline uint64_t cpu_clock_ns_locked()
{
	CpuClock &c = g_cpu_clock;

	if (c.counter) {
		const uint64_t t = cpu_clock_tsc();

		if (t < c.due_tsc) {
			return cpu_clock_keep(c, cpu_clock_raw(c, t));
		}
	}

	return cpu_clock_slow_locked();
}

// Any thread with the big lock (the reading may be a little behind the scheduler's thread's latest).
inline uint64_t cpu_clock_peek_locked()
{
	const CpuClock &c = g_cpu_clock;
	return c.counter ? cpu_clock_raw(c, cpu_clock_tsc()) : mono_ns();
}

} // namespace kav::host
