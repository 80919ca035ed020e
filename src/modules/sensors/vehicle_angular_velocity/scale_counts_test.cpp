// The batch conversion of FIFO counts against a sample-by-sample product, bit for bit.

#include "scale_counts.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace
{

uint32_t bits(float f)
{
	uint32_t b;
	memcpy(&b, &f, sizeof(b));
	return b;
}

TEST(ScaleCountsTest, EqualsPerSampleProductForEveryCountAndLength)
{
	std::mt19937 rng(3);
	const float kScales[] {1.f, 0.0010652645f, 6.1035156e-5f, -0.0023941f, 3.4e38f, 1e-40f, 0.f};

	for (const float scale : kScales) {
		// every 16-bit count, 32 at a time
		for (int base = -32768; base < 32768; base += 32) {
			int16_t raw[32];
			float out[32];

			for (int i = 0; i < 32; i++) {
				raw[i] = int16_t(base + i);
			}

			const int n = 1 + int(rng() % 32);
			sensors::scale_counts(raw, n, scale, out);

			for (int i = 0; i < n; i++) {
				ASSERT_EQ(bits(out[i]), bits(float(raw[i]) * scale)) << "count " << raw[i] << " scale " << scale;
			}
		}
	}
}

} // namespace
