#pragma once
// A FIFO batch's per-axis sums and clip counts, eight samples at a time in 16-byte vectors (GCC/clang vector
// extension): no loop whose trip count follows the batch length, whose end the branch predictor misses.

#include <stdint.h>
#include <string.h>

namespace kav_sensors
{

struct FifoBatchSums {
	int32_t sum[3];     // of samples 0..n-2 (the last one is weighted apart)
	uint8_t clips[3];   // samples 0..n-1 at or within one count of either end of the 16-bit range
};

// The sums of x, y and z (N entries each, 1 <= n <= N valid).
template<int N>
inline FifoBatchSums fifo_batch_sums(const int16_t (&x)[N], const int16_t (&y)[N], const int16_t (&z)[N], int n)
{
	static_assert(N % 8 == 0, "whole groups of eight samples");
	typedef int16_t Lanes16 __attribute__((vector_size(16)));
	typedef int32_t Lanes32 __attribute__((vector_size(16)));

	const Lanes16 kLane{0, 1, 2, 3, 4, 5, 6, 7};
	const Lanes16 kHigh{32765, 32765, 32765, 32765, 32765, 32765, 32765, 32765};
	const Lanes16 kLow{-32766, -32766, -32766, -32766, -32766, -32766, -32766, -32766};
	const int16_t *axes[3] {x, y, z};
	Lanes32 sums[3] {};
	Lanes16 counts[3] {};

	for (int first = 0; first < n; first += 8) {
		const int16_t batch = int16_t(n - first);
		const int16_t summed = int16_t(n - 1 - first);
		const Lanes16 in_batch = kLane < Lanes16{batch, batch, batch, batch, batch, batch, batch, batch};
		const Lanes16 in_sum = kLane < Lanes16{summed, summed, summed, summed, summed, summed, summed, summed};

		for (int axis = 0; axis < 3; axis++) {
			Lanes16 v;
			memcpy(&v, axes[axis] + first, sizeof(v));
			counts[axis] -= ((v > kHigh) | (v < kLow)) & in_batch;   // -1 per clipped sample

			// widened to 32 bits by interleaving with the sign
			const Lanes16 s = v & in_sum;
			const Lanes16 sign = s >> 15;
			sums[axis] += (Lanes32)__builtin_shufflevector(s, sign, 0, 8, 1, 9, 2, 10, 3, 11)
				      + (Lanes32)__builtin_shufflevector(s, sign, 4, 12, 5, 13, 6, 14, 7, 15);
		}
	}

	// the lanes added up, all six figures at once (integers: the order does not matter)
	Lanes32 c[3];

	for (int axis = 0; axis < 3; axis++) {
		const Lanes16 zero{};
		c[axis] = (Lanes32)__builtin_shufflevector(counts[axis], zero, 0, 8, 1, 9, 2, 10, 3, 11)
			  + (Lanes32)__builtin_shufflevector(counts[axis], zero, 4, 12, 5, 13, 6, 14, 7, 15);
	}

	auto pairs = [](Lanes32 p, Lanes32 q) {   // p0 + p2, q0 + q2, p1 + p3, q1 + q3
		return __builtin_shufflevector(p, q, 0, 4, 1, 5) + __builtin_shufflevector(p, q, 2, 6, 3, 7);
	};
	const Lanes32 a = pairs(sums[0], sums[1]);
	const Lanes32 b = pairs(sums[2], c[0]);
	const Lanes32 d = pairs(c[1], c[2]);
	const Lanes32 xyz_cx = __builtin_shufflevector(a, b, 0, 1, 4, 5) + __builtin_shufflevector(a, b, 2, 3, 6, 7);
	const Lanes32 cy_cz = d + __builtin_shufflevector(d, d, 2, 3, 0, 1);

	FifoBatchSums out;
	out.sum[0] = xyz_cx[0];
	out.sum[1] = xyz_cx[1];
	out.sum[2] = xyz_cx[2];
	out.clips[0] = uint8_t(xyz_cx[3]);
	out.clips[1] = uint8_t(cy_cz[0]);
	out.clips[2] = uint8_t(cy_cz[1]);
	return out;
}

} // namespace kav_sensors
