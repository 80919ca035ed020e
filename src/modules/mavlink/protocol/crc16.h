#pragma once
// CRC-16/MCRF4XX (the X.25 checksum of MAVLink frames): polynomial 0x1021 reflected, seed 0xFFFF.

#include <cstddef>
#include <cstdint>

namespace mav
{

constexpr uint16_t CRC_SEED = 0xFFFF;

inline uint16_t crc_accumulate(uint8_t data, uint16_t crc)
{
	uint8_t tmp = data ^ uint8_t(crc & 0xFF);
	tmp ^= uint8_t(tmp << 4);
	return uint16_t((crc >> 8) ^ (uint16_t(tmp) << 8) ^ (uint16_t(tmp) << 3) ^ (tmp >> 4));
}

inline uint16_t crc_accumulate(const uint8_t *data, size_t len, uint16_t crc)
{
	for (size_t i = 0; i < len; ++i) {
		crc = crc_accumulate(data[i], crc);
	}

	return crc;
}

} // namespace mav
