#pragma once
// FIFO counts to physical values for the angular-velocity filters.

#include <stdint.h>
#include <string.h>

namespace sensors
{

// out[i] = float(raw[i]) * scale for i < n, eight at a time in vectors (the same conversion and product a
// sample): a fixed number of passes rather than a loop ending with the batch. raw and out hold whole groups of
// eight; the entries of the last group past n are filled too and never read.
inline void scale_counts(const int16_t raw[], int n, float scale, float out[])
{
	typedef int16_t Counts __attribute__((vector_size(16)));
	typedef int32_t Ints __attribute__((vector_size(16)));
	typedef float Floats __attribute__((vector_size(16)));
	const Floats s{scale, scale, scale, scale};

	for (int first = 0; first < n; first += 8) {
		Counts c;
		memcpy(&c, raw + first, sizeof(c));
		const Counts sign = c >> 15;   // widened by interleaving with the sign
		const Floats lo = __builtin_convertvector((Ints)__builtin_shufflevector(c, sign, 0, 8, 1, 9, 2, 10, 3, 11),
				  Floats) * s;
		const Floats hi = __builtin_convertvector((Ints)__builtin_shufflevector(c, sign, 4, 12, 5, 13, 6, 14, 7, 15),
				  Floats) * s;
		memcpy(out + first, &lo, sizeof(lo));
		memcpy(out + first + 4, &hi, sizeof(hi));
	}
}

} // namespace sensors
