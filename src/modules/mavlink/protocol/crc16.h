#pragma once
// CRC-16/MCRF4XX (the X.25 checksum of MAVLink frames): polynomial 0x1021 reflected, seed 0xFFFF.

#include <cstddef>
#include <cstdint>

namespace mav
{

constexpr uint16_t CRC_SEED = 0xFFFF;

namespace detail
{
// One byte into the checksum, bit-parallel.
constexpr uint16_t crc_step(uint8_t data, uint16_t crc)
{
	uint8_t tmp = data ^ uint8_t(crc & 0xFF);
	tmp ^= uint8_t(tmp << 4);
	return uint16_t((crc >> 8) ^ (uint16_t(tmp) << 8) ^ (uint16_t(tmp) << 3) ^ (tmp >> 4));
}

// crc_step(x, 0) for every x: crc_step(d, c) is (c >> 8) ^ crc_step(d ^ c, 0) (low byte).
struct CrcTable {
	uint16_t value[256];
};

constexpr CrcTable make_crc_table()
{
	CrcTable table{};

	for (unsigned i = 0; i < 256; ++i) {
		table.value[i] = crc_step(uint8_t(i), 0);
	}

	return table;
}

inline constexpr CrcTable kCrcTable = make_crc_table();
} // namespace detail

inline uint16_t crc_accumulate(uint8_t data, uint16_t crc)
{
	return uint16_t((crc >> 8) ^ detail::kCrcTable.value[uint8_t(data ^ crc)]);
}

inline uint16_t crc_accumulate(const uint8_t *data, size_t len, uint16_t crc)
{
	for (size_t i = 0; i < len; ++i) {
		crc = crc_accumulate(data[i], crc);
	}

	return crc;
}

} // namespace mav
