// Stand-ins until the topic bus, the performance counters and the shutdown lock are available:
// publications are counted, counters keep their event count and elapsed time, the lock is a no-op
// and the vehicle is never armed.

#include "param_hooks.h"

#include <drivers/drv_hrt.h>
#include <kav_platform_common/atomic.h>
#include <kav_platform_common/log.h>

namespace param_hooks
{

namespace
{

struct CounterState {
	const char *name;
	bool elapsed;
	kav::atomic<uint64_t> events;
	hrt_abstime start;
	uint64_t total;
};

CounterState counters[static_cast<int>(Counter::Count)] {
	{"param: export", true, {}, 0, 0},
	{"param: find", false, {}, 0, 0},
	{"param: get", false, {}, 0, 0},
	{"param: set", true, {}, 0, 0},
};

bool counters_ready = false;
kav::atomic<uint32_t> publications{0};
parameter_update_s last_update{};

CounterState &state(Counter c)
{
	return counters[static_cast<int>(c)];
}

} // namespace

int publish_update(const parameter_update_s &update)
{
	last_update = update;
	publications.fetch_add(1);
	return 0;
}

bool vehicle_armed()
{
	return false;
}

int shutdown_lock()
{
	return 0;
}

void shutdown_unlock()
{
}

void counters_init()
{
	counters_ready = true;
}

void counter_count(Counter c)
{
	if (counters_ready) {
		state(c).events.fetch_add(1);
	}
}

void counter_begin(Counter c)
{
	if (counters_ready) {
		state(c).start = hrt_absolute_time();
	}
}

void counter_end(Counter c)
{
	CounterState &s = state(c);

	if (counters_ready && s.start != 0) {
		s.total += hrt_elapsed_time(&s.start);
		s.start = 0;
		s.events.fetch_add(1);
	}
}

uint32_t counter_events(Counter c)
{
	return static_cast<uint32_t>(state(c).events.load());
}

void counter_print(Counter c)
{
	if (!counters_ready) {
		return;
	}

	const CounterState &s = state(c);
	const unsigned long long n = static_cast<unsigned long long>(s.events.load());

	if (s.elapsed) {
		KAV_INFO_RAW("%s: %llu events, %lluus elapsed\n", s.name, n, static_cast<unsigned long long>(s.total));

	} else {
		KAV_INFO_RAW("%s: %llu events\n", s.name, n);
	}
}

uint32_t published_count()
{
	return publications.load();
}

const parameter_update_s &last_published()
{
	return last_update;
}

} // namespace param_hooks
