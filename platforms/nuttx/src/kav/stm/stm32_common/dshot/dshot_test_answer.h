#pragma once
// A bidirectional DShot answer as an ESC sends it: payload, checksum, GCR, level changes, as edge times.

#include <stdint.h>
#include <vector>

namespace dshot_test
{

inline uint32_t gcr_encode(uint32_t nibble)
{
	static const uint8_t table[16] = {0x19, 0x1b, 0x12, 0x13, 0x1d, 0x15, 0x16, 0x17,
					  0x1a, 0x09, 0x0a, 0x0b, 0x1e, 0x0d, 0x0e, 0x0f
					 };
	return table[nibble & 0xfu];
}

// The 21 line levels (bit 20 first) of a 12-bit payload, starting with 1 after the idle level 0.
inline uint32_t answer_levels(uint16_t payload, bool good_checksum = true)
{
	uint32_t crc = (~(payload ^ (payload >> 4) ^ (payload >> 8))) & 0xfu;

	if (!good_checksum) {
		crc ^= 0x1u;
	}

	const uint32_t value = uint32_t(payload) << 4 | crc;
	uint32_t gcr = 0;

	for (int n = 3; n >= 0; n--) {
		gcr = gcr << 5 | gcr_encode(value >> (4 * n));
	}

	uint32_t levels = 1u << 20;

	for (int i = 19; i >= 0; i--) {
		const uint32_t above = (levels >> (i + 1)) & 1u;
		levels |= (((gcr >> i) & 1u) ^ above) << i;
	}

	return levels;
}

// Edge times in timer ticks (first edge at 0) of the levels sent at ticks_per_bit, and the edge that
// returns the line to idle after the last bit when it is not idle then.
inline std::vector<double> answer_edges(uint32_t levels, double ticks_per_bit)
{
	std::vector<double> edges;
	uint32_t previous = 0;

	for (int i = 20; i >= 0; i--) {
		const uint32_t level = (levels >> i) & 1u;

		if (level != previous) {
			edges.push_back((20 - i) * ticks_per_bit);
		}

		previous = level;
	}

	if (previous != 0) {
		edges.push_back(21 * ticks_per_bit);
	}

	return edges;
}

} // namespace dshot_test
