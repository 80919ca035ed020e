#pragma once
// Test and world hooks of the simulated converters: what each input channel reads.

#include <cstdint>

namespace kav::chip
{
// converter: 1..3; the raw 16-bit result of a conversion of the channel.
void set_adc_channel(int converter, int channel, uint16_t raw);
// Makes conversions of a converter never complete (a dead converter), or work again.
void set_adc_stuck(int converter, bool stuck);
} // namespace kav::chip
