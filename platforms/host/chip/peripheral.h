#pragma once
// Peripheral models on the register bus.

#include <cstdint>

namespace kav::chip
{

class Peripheral
{
public:
	virtual ~Peripheral() = default;
	virtual uint32_t read(uint32_t offset) = 0;
	virtual void write(uint32_t offset, uint32_t value) = 0;
};

// Maps a model at [base, base + size); later maps take precedence.
void map_peripheral(uintptr_t base, uint32_t size, Peripheral *p);
// A read through the bus's address look-up, the timers' counters included (kav_getreg32 reads those
// straight from their models).
uint32_t bus_read32(uintptr_t addr);

} // namespace kav::chip
