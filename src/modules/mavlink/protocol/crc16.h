#pragma once
// CRC-16/MCRF4XX (the X.25 checksum of MAVLink frames): polynomial 0x1021 reflected, seed 0xFFFF.

#include <cstddef>
#include <cstdint>
#include <cstring>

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

// slice[k][x]: the checksum after byte x and k zero bytes from 0. crc_step(d, c) is
// (c >> 8) ^ slice[0][d ^ c] (low byte); the checksum is linear, so four bytes b0..b3 into c give
// slice[3][b0 ^ lo(c)] ^ slice[2][b1 ^ hi(c)] ^ slice[1][b2] ^ slice[0][b3].
struct CrcTable {
	uint16_t slice[4][256];
};

constexpr CrcTable make_crc_table()
{
	CrcTable table{};

	for (unsigned i = 0; i < 256; ++i) {
		table.slice[0][i] = crc_step(uint8_t(i), 0);
	}

	for (unsigned k = 1; k < 4; ++k) {
		for (unsigned i = 0; i < 256; ++i) {
			const uint16_t prev = table.slice[k - 1][i];
			table.slice[k][i] = uint16_t((prev >> 8) ^ table.slice[0][prev & 0xFF]);
		}
	}

	return table;
}

inline constexpr CrcTable kCrcTable = make_crc_table();
} // namespace detail

inline uint16_t crc_accumulate(uint8_t data, uint16_t crc)
{
	return uint16_t((crc >> 8) ^ detail::kCrcTable.slice[0][uint8_t(data ^ crc)]);
}

namespace detail
{
// The checksum over len bytes from data, four at a time; with a destination the bytes are copied there too.
template<bool Copy>
inline uint16_t crc_over(uint8_t *dst, const uint8_t *data, size_t len, uint16_t crc)
{
	const auto &t = kCrcTable.slice;
	size_t i = 0;

	for (; i + 4 <= len; i += 4) {
		uint8_t b[4];
		memcpy(b, data + i, 4);

		if constexpr (Copy) {
			memcpy(dst + i, b, 4);
		}

		const unsigned x = crc ^ (unsigned(b[0]) | unsigned(b[1]) << 8);
		crc = uint16_t(t[3][x & 0xFF] ^ t[2][x >> 8] ^ t[1][b[2]] ^ t[0][b[3]]);
	}

	for (; i < len; ++i) {
		if constexpr (Copy) {
			dst[i] = data[i];
		}

		crc = uint16_t((crc >> 8) ^ t[0][uint8_t(data[i] ^ crc)]);
	}

	return crc;
}
} // namespace detail

inline uint16_t crc_accumulate(const uint8_t *data, size_t len, uint16_t crc)
{
	return detail::crc_over<false>(nullptr, data, len, crc);
}

// crc_accumulate() of src while it is copied to dst (a frame's payload: read once, no separate copy).
inline uint16_t crc_accumulate_copy(uint8_t *dst, const uint8_t *src, size_t len, uint16_t crc)
{
	return detail::crc_over<true>(dst, src, len, crc);
}

} // namespace mav
