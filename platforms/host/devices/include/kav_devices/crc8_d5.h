#pragma once
// CRC-8 with polynomial 0xD5 (initial 0, most significant bit first, no final inversion), as the
// TBS serial and I2C peers check their frames.

#include <cstddef>
#include <cstdint>

namespace kav::devices
{

uint8_t crc8_d5(const uint8_t *data, size_t len);

} // namespace kav::devices
