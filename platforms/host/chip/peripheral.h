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

} // namespace kav::chip
