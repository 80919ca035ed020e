// The accounting clock's calibration against CLOCK_MONOTONIC.

#include "cpu_clock.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace kav::host
{

CpuClock g_cpu_clock{};

namespace
{

constexpr uint64_t kFirstWindowNs = 2000000;      // CLOCK_MONOTONIC until then
constexpr uint64_t kLongestWindowNs = 1000000000;

bool counter_trusted()
{
#if defined(__x86_64__)
	unsigned a = 0, b = 0, c = 0, d = 0;

	if (__get_cpuid(0x80000000u, &a, &b, &c, &d) == 0 || a < 0x80000007u) {
		return false;
	}

	__get_cpuid(0x80000007u, &a, &b, &c, &d);

	if ((d & (1u << 8)) == 0) {
		return false;   // the counter's rate follows the core's frequency or stops in sleep states
	}

	// The kernel keeps time by the counter only when it found it in step across the cores.
	FILE *f = fopen("/sys/devices/system/clocksource/clocksource0/current_clocksource", "r");

	if (f == nullptr) {
		return false;
	}

	char name[32] {};
	const bool tsc = fgets(name, sizeof(name), f) != nullptr && strcmp(name, "tsc\n") == 0;
	fclose(f);
	return tsc;
#else
	return false;
#endif
}

uint64_t tsc_ordered()
{
#if defined(__x86_64__)
	_mm_lfence();
	const uint64_t t = __rdtsc();
	_mm_lfence();
	return t;
#else
	return 0;
#endif
}

// A counter reading and CLOCK_MONOTONIC at the same moment: the tightest of three tries.
void sample(uint64_t *tsc, uint64_t *ns)
{
	uint64_t best = ~0ull;

	for (int i = 0; i < 3; ++i) {
		const uint64_t a = tsc_ordered();
		const uint64_t n = mono_ns();
		const uint64_t b = tsc_ordered();

		if (b >= a && b - a < best) {
			best = b - a;
			*tsc = a + (b - a) / 2;
			*ns = n;
		}
	}

	if (best == ~0ull) {
		*tsc = 0;   // went back: no use
		*ns = 0;
	}
}

void calibrate(CpuClock &c)
{
	uint64_t t = 0, n = 0;
	sample(&t, &n);

	if (t <= c.cal_tsc || n <= c.cal_ns) {
		c.trusted = false;   // the counter went back or stood still: CLOCK_MONOTONIC from now on
		c.counter = false;
		return;
	}

	const uint64_t now = c.counter ? cpu_clock_raw(c, t) : n;   // continues the readings so far
	c.mult = uint64_t(((unsigned __int128)(n - c.cal_ns) << 32) / (t - c.cal_tsc));
	c.base_tsc = t;
	c.base_ns = now;
	c.cal_tsc = t;
	c.cal_ns = n;
	c.window_ns = c.window_ns * 2 > kLongestWindowNs ? kLongestWindowNs : c.window_ns * 2;
	c.due_tsc = t + uint64_t(((unsigned __int128)c.window_ns << 32) / (c.mult ? c.mult : 1));
	c.counter = c.mult != 0;
}

} // namespace

uint64_t mono_ns()
{
	timespec ts{};
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

void cpu_clock_start()
{
	CpuClock &c = g_cpu_clock;
	c.counter = false;
	c.trusted = counter_trusted();
	c.window_ns = kFirstWindowNs;

	if (c.trusted) {
		sample(&c.cal_tsc, &c.cal_ns);
		c.trusted = c.cal_tsc != 0;
	}
}

uint64_t cpu_clock_slow_locked()
{
	CpuClock &c = g_cpu_clock;

	if (!c.trusted) {
		return cpu_clock_keep(c, mono_ns());
	}

	if (!c.counter) {
		const uint64_t n = mono_ns();

		if (n - c.cal_ns < kFirstWindowNs) {
			return cpu_clock_keep(c, n);
		}
	}

	calibrate(c);
	return cpu_clock_ns();
}

} // namespace kav::host
