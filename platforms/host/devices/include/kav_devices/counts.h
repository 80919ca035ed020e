#pragma once
// Rounding of the chip models' values to integers, halves away from zero (as std::round and std::llround)
// but inline: the IMUs round a few values per sample, tens of thousands of samples per virtual second.

#include <algorithm>
#include <cstdint>

namespace kav::devices
{

// |x| < 2^62
inline int64_t round_half_away(double x)
{
	const int64_t i = int64_t(x);       // toward zero
	const double f = x - double(i);    // exact
	return i + int64_t(f >= 0.5) - int64_t(f <= -0.5);
}

// int64_t(std::floor(x)) for |x| < 2^62
inline int64_t floor_to_int(double x)
{
	const int64_t i = int64_t(x);       // toward zero
	return i - int64_t(double(i) > x);
}

// The nearest signed 16-bit count, saturated.
inline int16_t saturated_counts(double x)
{
	return int16_t(round_half_away(std::clamp(x, -32768.0, 32767.0)));
}

} // namespace kav::devices
