// DShot frame work per output cycle beside a copy of the whole 576-byte burst area: the encoding of six
// channels into a four-channel timer's burst buffer, and the decoding of one captured answer. Each is
// to stay under 0.5 us and within 30 times the copy.

#include <benchmark/benchmark.h>

#include <kav_arch/dshot_frame.h>

#include "../../platforms/nuttx/src/kav/stm/stm32_common/dshot/dshot_test_answer.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace
{

alignas(32) uint32_t g_area[576 / 4];
alignas(32) uint32_t g_copy[576 / 4];

void BM_copy_576_bytes(benchmark::State &state)
{
	for (auto _ : state) {
		memcpy(g_copy, g_area, sizeof(g_area));
		benchmark::DoNotOptimize(g_copy);
		benchmark::ClobberMemory();
	}
}

void BM_encode_six_channels(benchmark::State &state)
{
	uint16_t throttle = 48;

	for (auto _ : state) {
		for (unsigned ch = 0; ch < 6; ch++) {
			const unsigned timer = ch < 4 ? 0 : 1;
			uint32_t *buffer = timer == 0 ? g_area : g_area + 72;
			dshot::encode(buffer, timer == 0 ? 4 : 2, timer == 0 ? ch : ch - 4,
				      dshot::frame(uint16_t(throttle + ch), false, true));
		}

		throttle = throttle >= 2040 ? 48 : uint16_t(throttle + 1);
		benchmark::DoNotOptimize(g_area);
		benchmark::ClobberMemory();
	}
}

void BM_decode_one_answer(benchmark::State &state)
{
	const std::vector<double> edges = dshot_test::answer_edges(dshot_test::answer_levels(0x3a5), 20.5);
	uint16_t slots[dshot::kCaptureSlots] {};
	slots[0] = 100;

	for (size_t i = 0; i < edges.size(); i++) {
		slots[i + 1] = uint16_t(400 + std::lround(edges[i]));
	}

	uint32_t base = dshot::kInitialBaseIntervalX8;
	uint16_t payload = 0;

	for (auto _ : state) {
		benchmark::DoNotOptimize(dshot::decode_capture(slots, base, payload));
		benchmark::DoNotOptimize(payload);
	}
}

} // namespace

BENCHMARK(BM_copy_576_bytes);
BENCHMARK(BM_encode_six_channels);
BENCHMARK(BM_decode_one_answer);
BENCHMARK_MAIN();
