#pragma once

// What the store needs from the rest of the runtime: the parameter_update publication, the
// vehicle's armed state, the shutdown lock and its performance counters.

#include <vidi/topics/parameter_update.h>

#include <stdint.h>

namespace param_hooks
{

// Advertises parameter_update on the first call, publishes on later ones; 0 or -1.
int publish_update(const parameter_update_s &update);

// True while the vehicle is armed.
bool vehicle_armed();

// Holds off a reboot while a parameter file is written; 0 or a negative error.
int shutdown_lock();
void shutdown_unlock();

enum class Counter : uint8_t { Export, Find, Get, Set, Count };

void counters_init();
void counter_count(Counter c);
void counter_begin(Counter c);
void counter_end(Counter c);
uint32_t counter_events(Counter c);
void counter_print(Counter c);

} // namespace param_hooks

namespace param_hooks
{
// Inspection of the publications, for tests while the stand-in above is in use.
uint32_t published_count();
const parameter_update_s &last_published();
} // namespace param_hooks
