// One 3 ms cycle of the CAN node at full bus load: 21 frames (three 7-frame transfers) reassembled,
// CRC-checked and dispatched by data type, beside a table CRC-16 over the same frame bytes. The cycle
// is to stay under 30 us.

#include <benchmark/benchmark.h>

#include "../../src/drivers/uavcan/kit/transfer.h"

#include <cstring>
#include <vector>

namespace
{

// Encodes three transfers once, then feeds their frames to one reassembler per iteration and
// dispatches each transfer it completes. This signature goes into the encoder and comes back from
// lookup; both sides must use the same one, since the transfer CRC depends on it.
constexpr uint64_t kSig = 0x5a5a1234deadbeefull;

bool lookup(uavcan::TransferKind, uint16_t, uint64_t &sig, void *)
{
	sig = kSig;
	return true;
}

std::vector<uavcan::CanFrame> full_load_frames()
{
	std::vector<uavcan::CanFrame> frames;
	// 47 payload bytes and 2 of CRC make 49, which fill 7 frames of 7 bytes, each with a tail byte
	// after them.
	uint8_t payload[47];

	for (size_t i = 0; i < sizeof(payload); i++) {
		payload[i] = uint8_t(i * 13 + 5);
	}

	for (uint8_t src = 1; src <= 3; src++) {
		uavcan::TransferHeader h;
		h.data_type_id = uint16_t(1030 + src);
		h.source = src;
		uavcan::CanFrame f[8];
		const int n = uavcan::encodeTransfer(h, kSig, payload, sizeof(payload), f, 8);

		for (int i = 0; i < n; i++) {
			frames.push_back(f[i]);
		}
	}

	return frames;
}

uint32_t dispatch(const uavcan::ReassembledTransfer &t)
{
	switch (t.header.data_type_id) {
	// The sources 1 to 3 send types 1031 to 1033, so each branch is taken once per cycle: 1031
	// returns 5, 1032 returns 18.
	case 1031: return t.payload[0];

	case 1032: return t.payload[1];

	default: return uint32_t(t.len);
	}
}

void BM_full_load_cycle(benchmark::State &state)
{
	const std::vector<uavcan::CanFrame> frames = full_load_frames();
	uavcan::TransferReassembler r(lookup, nullptr);
	uint64_t ts = 0;

	for (auto _ : state) {
		uint32_t sum = 0;

		for (const uavcan::CanFrame &f : frames) {
			uavcan::ReassembledTransfer t;

			if (r.feed(f, ts, t) == 1) {
				sum += dispatch(t);
			}
		}

		// The time moves on by one 3 ms cycle; frames within a cycle share a timestamp.
		ts += 3000;
		benchmark::DoNotOptimize(sum);
	}

	state.counters["frames"] = double(frames.size());
}

void BM_table_crc_same_bytes(benchmark::State &state)
{
	const std::vector<uavcan::CanFrame> frames = full_load_frames();
	uint16_t table[256];

	for (int i = 0; i < 256; i++) {
		uint16_t c = uint16_t(i << 8);

		for (int b = 0; b < 8; b++) {
			// Bits leave at the top. For i = 1, seven shifts reach 0x8000 and the eighth gives
			// 0x1021; the cast drops the bit above 16.
			c = uint16_t((c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1);
		}

		table[i] = c;
	}

	for (auto _ : state) {
		uint16_t crc = 0xffff;

		for (const uavcan::CanFrame &f : frames) {
			// Runs over all 8 data bytes of a frame, tail included: 168 bytes per cycle.
			for (uint8_t i = 0; i < f.dlc; i++) {
				crc = uint16_t((crc << 8) ^ table[((crc >> 8) ^ f.data[i]) & 0xff]);
			}
		}

		benchmark::DoNotOptimize(crc);
	}
}

} // namespace

BENCHMARK(BM_full_load_cycle);
BENCHMARK(BM_table_crc_same_bytes);
BENCHMARK_MAIN();
