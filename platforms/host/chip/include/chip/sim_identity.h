#pragma once
// Test hooks of the simulated chip's identity registers.

#include <cstdint>

namespace kav::chip
{
void set_unique_id(uint32_t w0, uint32_t w1, uint32_t w2);
void set_idcode(uint32_t idcode);
} // namespace kav::chip
