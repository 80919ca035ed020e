#pragma once
// Inside of the timer output probe: which pin carries a timer channel, and the pulses seen there.

#include <cstdint>

namespace kav::chip
{

constexpr uint32_t kNoPin = 0xffffffffu;

// The pin that carries channel ch (0..3) of the timer: one of the channel's pins that is configured
// in the timer's alternate function, or kNoPin. Big lock held.
uint32_t timer_channel_pin_locked(int timer, int ch);

// A pulse of high_us starting at rise_us on the pin. Big lock held.
void probe_pulse_locked(uint32_t pin, uint64_t rise_us, double high_us);

// A new level on a pin the system drives as a GPIO output: a rise and the next fall make a pulse.
// Big lock held.
void probe_gpio_level_locked(uint32_t pin, bool level);

} // namespace kav::chip
