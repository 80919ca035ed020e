#pragma once
// The outside of the GPIO model: what board chips and tests see and do on the pins.

#include <cstdint>

namespace kav::chip
{

// Called with the big lock held whenever the level of a watched pin changes.
using GpioListener = void (*)(void *arg, uint32_t pin, bool level);

// Drives the pin from outside (a chip's output, e.g. a data-ready line); edges raise the pin's
// interrupt when one is set up. The _locked forms expect the big lock to be held.
void gpio_drive(uint32_t pin, bool level);
void gpio_drive_locked(uint32_t pin, bool level);
// Stops driving the pin from outside (it then follows its pull).
void gpio_release(uint32_t pin);

// The level on the pin now.
bool gpio_level(uint32_t pin);
bool gpio_level_locked(uint32_t pin);
// The configuration word the system gave the pin, 0 when unconfigured.
uint32_t gpio_configuration(uint32_t pin);
uint32_t gpio_configuration_locked(uint32_t pin);
// Changes whenever a pin's configuration does (for answers worked out from configurations).
uint32_t gpio_configuration_generation_locked();
// Number of interrupts raised for the pin's line so far.
uint32_t gpio_edge_count(uint32_t pin);

// Watches the level of a pin (several listeners per pin); 0, or -ENOMEM.
int gpio_watch(uint32_t pin, GpioListener listener, void *arg);
void gpio_unwatch(uint32_t pin, GpioListener listener, void *arg);
void gpio_unwatch_locked(uint32_t pin, GpioListener listener, void *arg);

} // namespace kav::chip
