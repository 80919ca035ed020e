// The store's use of the topic bus, the performance counters and the shutdown lock.

#include "param_hooks.h"

#include <kav_platform_common/shutdown.h>
#include <perf/perf_counter.h>
#include <vidi/vIDI.h>
#include <vidi/topics/actuator_armed.h>

namespace param_hooks
{

namespace
{

struct CounterSlot {
	perf_counter_type type;
	const char *name;
	perf_counter_t counter;
};

CounterSlot counters[static_cast<int>(Counter::Count)] {
	{PC_ELAPSED, "param: export", nullptr},
	{PC_COUNT, "param: find", nullptr},
	{PC_COUNT, "param: get", nullptr},
	{PC_ELAPSED, "param: set", nullptr},
};

orb_advert_t param_topic = nullptr;

perf_counter_t counter(Counter c)
{
	return counters[static_cast<int>(c)].counter;
}

} // namespace

int publish_update(const parameter_update_s &update)
{
	// Advertised at the first notification after the bus started.
	if (param_topic == nullptr) {
		param_topic = orb_advertise(ORB_ID(parameter_update), &update);
		return param_topic != nullptr ? 0 : -1;
	}

	return orb_publish(ORB_ID(parameter_update), param_topic, &update);
}

bool vehicle_armed()
{
	const int sub = orb_subscribe(ORB_ID(actuator_armed));

	if (sub < 0) {
		return false;
	}

	actuator_armed_s armed{};
	const bool is_armed = orb_copy(ORB_ID(actuator_armed), sub, &armed) == 0 && armed.armed;
	orb_unsubscribe(sub);
	return is_armed;
}

int shutdown_lock()
{
	return kav_shutdown_lock();
}

void shutdown_unlock()
{
	kav_shutdown_unlock();
}

void counters_init()
{
	for (CounterSlot &slot : counters) {
		if (slot.counter == nullptr) {
			slot.counter = perf_alloc(slot.type, slot.name);
		}
	}
}

void counter_count(Counter c)
{
	perf_count(counter(c));
}

void counter_begin(Counter c)
{
	perf_begin(counter(c));
}

void counter_end(Counter c)
{
	perf_end(counter(c));
}

uint32_t counter_events(Counter c)
{
	return static_cast<uint32_t>(perf_event_count(counter(c)));
}

void counter_print(Counter c)
{
	perf_print_counter(counter(c));
}

} // namespace param_hooks
