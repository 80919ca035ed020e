// A FIFO batch's sums and clip counts against a plain per-sample loop.

#include "fifo_batch_sums.hpp"

#include <gtest/gtest.h>

#include <random>

namespace
{

using kav_sensors::FifoBatchSums;

FifoBatchSums reference(const int16_t *const axes[3], int n)
{
	FifoBatchSums r{};

	for (int axis = 0; axis < 3; axis++) {
		for (int i = 0; i < n; i++) {
			const int16_t v = axes[axis][i];

			if (i < n - 1) {
				r.sum[axis] += v;
			}

			r.clips[axis] += uint8_t(v >= INT16_MAX - 1 || v <= INT16_MIN + 1);
		}
	}

	return r;
}

TEST(FifoBatchSumsTest, EqualsPerSampleLoopForEveryLength)
{
	std::mt19937 rng(7);
	// the clip limits and their neighbours come often; garbage past the batch must not count
	const int16_t kEdges[] {INT16_MAX, INT16_MAX - 1, INT16_MAX - 2, INT16_MIN, INT16_MIN + 1, INT16_MIN + 2, 0, -1};

	for (int round = 0; round < 200; round++) {
		for (int n = 1; n <= 32; n++) {
			int16_t x[32], y[32], z[32];
			int16_t *axes[3] {x, y, z};

			for (int16_t *a : axes) {
				for (int i = 0; i < 32; i++) {
					a[i] = (rng() % 3 == 0) ? kEdges[rng() % 8] : int16_t(rng());
				}
			}

			const FifoBatchSums s = kav_sensors::fifo_batch_sums(x, y, z, n);
			const FifoBatchSums r = reference(axes, n);

			for (int axis = 0; axis < 3; axis++) {
				ASSERT_EQ(s.sum[axis], r.sum[axis]) << "n " << n << " axis " << axis;
				ASSERT_EQ(s.clips[axis], r.clips[axis]) << "n " << n << " axis " << axis;
			}
		}
	}

	// every sample at the ends: the largest sums and counts
	int16_t hi[32], lo[32], mid[32];

	for (int i = 0; i < 32; i++) {
		hi[i] = INT16_MAX;
		lo[i] = INT16_MIN;
		mid[i] = INT16_MAX - 2;
	}

	const FifoBatchSums s = kav_sensors::fifo_batch_sums(hi, lo, mid, 32);
	EXPECT_EQ(s.sum[0], 31 * INT16_MAX);
	EXPECT_EQ(s.sum[1], 31 * INT16_MIN);
	EXPECT_EQ(s.sum[2], 31 * (INT16_MAX - 2));
	EXPECT_EQ(s.clips[0], 32);
	EXPECT_EQ(s.clips[1], 32);
	EXPECT_EQ(s.clips[2], 0);
}

} // namespace
