#pragma once
// A bidirectional DShot answer as an ESC sends it: payload, checksum, GCR, level changes, as edge times.

#include <kav_devices/sim_dshot_esc.h>

#include <stdint.h>
#include <vector>

namespace dshot_test
{

// The line levels of an answer; a bad checksum is the good one plus 1.
inline uint32_t answer_levels(uint16_t payload, bool good_checksum = true)
{
	if (good_checksum) {
		return kav::devices::dshot_answer_levels(payload);
	}

	const uint32_t crc = (~(payload ^ (payload >> 4) ^ (payload >> 8)) + 1) & 0xfu;
	return kav::devices::dshot_gcr_levels(uint16_t((payload & 0xfffu) << 4 | crc));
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
