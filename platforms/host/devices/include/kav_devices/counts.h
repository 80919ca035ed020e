#pragma once
// Rounding of the chip models' values to integers, halves away from zero (as std::round and std::llround)
// but inline: the IMUs round a few values per sample, tens of thousands of samples per virtual second.

#include <algorithm>
#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kav::devices
{

// Half less half an ulp of a half: |x| plus this, rounded to nearest and truncated, is |x| rounded with its
// halves away from zero (a true half rounds the sum up to the next integer, anything below it stays short).
constexpr double kJustBelowHalf = 0.49999999999999994;
static_assert(kJustBelowHalf + 0x1p-54 == 0.5, "the double just below 0.5");

// |x| < 2^62
inline int64_t round_half_away(double x)
{
	return int64_t(x + std::copysign(kJustBelowHalf, x));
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
	// std::clamp(x, -32768.0, 32767.0), NaN staying NaN, without branches (the compiler's form of the
	// clamp branches to the saturated counts)
#if defined(__SSE2__)
	const double c = _mm_cvtsd_f64(_mm_min_sd(_mm_set_sd(32767.0), _mm_max_sd(_mm_set_sd(-32768.0), _mm_set_sd(x))));
#else
	const double c = std::clamp(x, -32768.0, 32767.0);
#endif
	return int16_t(int32_t(c + std::copysign(kJustBelowHalf, c)));
}

// Two values at once, each as saturated_counts(value / scale * factor) (the same operations, side by side).
inline void scaled_counts2(double a, double b, double scale_a, double scale_b, double factor, int16_t &count_a,
			   int16_t &count_b)
{
#if defined(__SSE2__)
	const __m128d x = _mm_mul_pd(_mm_div_pd(_mm_set_pd(b, a), _mm_set_pd(scale_b, scale_a)), _mm_set1_pd(factor));
	const __m128d c = _mm_min_pd(_mm_set1_pd(32767.0), _mm_max_pd(_mm_set1_pd(-32768.0), x));
	const __m128d half = _mm_or_pd(_mm_and_pd(c, _mm_set1_pd(-0.0)), _mm_set1_pd(kJustBelowHalf));
	const __m128i i = _mm_cvttpd_epi32(_mm_add_pd(c, half));
	count_a = int16_t(_mm_cvtsi128_si32(i));
	count_b = int16_t(_mm_cvtsi128_si32(_mm_srli_si128(i, 4)));
#else
	count_a = saturated_counts(a / scale_a * factor);
	count_b = saturated_counts(b / scale_b * factor);
#endif
}

} // namespace kav::devices
