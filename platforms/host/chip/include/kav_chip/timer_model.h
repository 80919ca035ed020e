#pragma once
// The outside of the timer models: what the world and tests see of the timer outputs (a probe per
// pin that follows a timer channel in its alternate function) and the capture edges they inject.

#include <cstdint>

namespace kav::chip
{

struct PinProbe {
	uint32_t pulses{0};        // rising edges seen
	double period_us{0.0};     // time between the last two rising edges
	double high_us{0.0};       // length of the last high pulse
	uint64_t last_rise_us{0};  // virtual time of the last rising edge
};

// The probe of a pin (port and pin bits of a GPIO configuration); false when no pulse was seen.
bool pin_probe(uint32_t pin, PinProbe &out);
// The same with the big lock held (the world's step reads the motor outputs so).
bool pin_probe_locked(uint32_t pin, PinProbe &out);
// Clears the probes of all pins.
void pin_probe_reset();

// Writes every probed pin to the host file at path every interval_us of virtual time, and a line
// whenever a pin's period or high time changes: "<time_us> <pin name> <period_us> <high_us> <pulses>".
// 0, or a negative errno.
int pin_probe_record(const char *path, uint32_t interval_us);

// Outputs of a chip on the board's buses (a PWM expander) for the recorder: channels 1..count, named
// <name><channel> in the file, read at every snapshot (false: no pulses now). One source a name; a
// null read removes it. Big lock held.
using ExternalProbe = bool (*)(void *ctx, int channel, uint64_t now_us, PinProbe &out);
void pin_probe_external_locked(const char *name, int count, ExternalProbe read, void *ctx);

// An edge on the input of a timer channel (timer number, channel 1..4) that happened ago_ticks timer
// ticks before now: latched when the channel captures that edge. 0, or -EINVAL.
int timer_inject_capture(int timer, int channel, bool rising, uint32_t ago_ticks);

// Called at every update event of a timer (number) with the compare value that each of its output
// channels (0..3, enabled as outputs) uses from then on, the period in ticks and whether the pin idles
// high (inverted output): what a device on the pin decodes from pulse widths (DShot). One listener a
// timer; null removes it. Big lock held.
using CompareListener = void (*)(void *ctx, int ch, uint32_t ccr, uint32_t period_ticks, bool idle_high);
void timer_set_compare_listener(int timer, CompareListener listener, void *ctx);

// The capture edge of timer_inject_capture, with the big lock held (a device's clock event).
int timer_inject_capture_locked(int timer, int channel, bool rising, uint32_t ago_ticks);
// An edge of a signal that a device drives onto a pin (port and pin bits) now: it reaches the input
// of the timer channel whose alternate function the pin is configured in, else nothing. Big lock held.
void timer_pin_edge_locked(uint32_t pin, bool rising);
// Ticks per microsecond of a timer now (its clock over the active prescaler). Big lock held.
double timer_ticks_per_us_locked(int timer);

} // namespace kav::chip
