#pragma once
// Rounding of the chip models' values to integers, halves away from zero (as std::round and std::llround)
// but inline: the IMUs round a few values per sample, tens of thousands of samples per virtual second.

#include <kav_devices/fifo_ring.h>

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

#if defined(__SSE2__)
namespace counts_sse2
{

// saturated_counts of two values side by side: their 32-bit counts in the low two lanes
inline __m128i counts(__m128d x)
{
	const __m128d c = _mm_min_pd(_mm_set1_pd(32767.0), _mm_max_pd(_mm_set1_pd(-32768.0), x));
	const __m128d half = _mm_or_pd(_mm_and_pd(c, _mm_set1_pd(-0.0)), _mm_set1_pd(kJustBelowHalf));
	return _mm_cvttpd_epi32(_mm_add_pd(c, half));
}

// Four 32-bit counts as int16_t takes each (its low half), big-endian 16-bit values in the low 64 bits.
inline __m128i be16(__m128i counts)
{
	__m128i v = _mm_srai_epi32(_mm_slli_epi32(counts, 16), 16);
	v = _mm_packs_epi32(v, v);   // exact: within range now
	return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
}

} // namespace counts_sse2
#endif

// Two values at once, each as saturated_counts(value / scale * factor) (the same operations, side by side).
inline void scaled_counts2(double a, double b, double scale_a, double scale_b, double factor, int16_t &count_a,
			   int16_t &count_b)
{
#if defined(__SSE2__)
	const __m128d x = _mm_mul_pd(_mm_div_pd(_mm_set_pd(b, a), _mm_set_pd(scale_b, scale_a)), _mm_set1_pd(factor));
	const __m128i i = counts_sse2::counts(x);
	count_a = int16_t(_mm_cvtsi128_si32(i));
	count_b = int16_t(_mm_cvtsi128_si32(_mm_srli_si128(i, 4)));
#else
	count_a = saturated_counts(a / scale_a * factor);
	count_b = saturated_counts(b / scale_b * factor);
#endif
}

// Values, each as saturated_counts(value / scale * factor) (the same operations as scaled_counts2), as a
// FIFO holds them one after the other: big-endian 16-bit counts in the bytes of the word as the host
// stores it (the first value in its lowest bytes). Two values:
inline uint32_t scaled_counts2_be(double v0, double v1, double s0, double s1, double factor)
{
#if defined(__SSE2__)
	const __m128d x = _mm_mul_pd(_mm_div_pd(_mm_set_pd(v1, v0), _mm_set_pd(s1, s0)), _mm_set1_pd(factor));
	return uint32_t(_mm_cvtsi128_si32(counts_sse2::be16(counts_sse2::counts(x))));
#else
	return be16(saturated_counts(v0 / s0 * factor)) | uint32_t(be16(saturated_counts(v1 / s1 * factor))) << 16;
#endif
}

// Four values:
inline uint64_t scaled_counts4_be(double v0, double v1, double v2, double v3, double s0, double s1, double s2,
				  double s3, double factor)
{
#if defined(__SSE2__)
	const __m128d f = _mm_set1_pd(factor);
	const __m128i c01 = counts_sse2::counts(_mm_mul_pd(_mm_div_pd(_mm_set_pd(v1, v0), _mm_set_pd(s1, s0)), f));
	const __m128i c23 = counts_sse2::counts(_mm_mul_pd(_mm_div_pd(_mm_set_pd(v3, v2), _mm_set_pd(s3, s2)), f));
	return uint64_t(_mm_cvtsi128_si64(counts_sse2::be16(_mm_unpacklo_epi64(c01, c23))));
#else
	return scaled_counts2_be(v0, v1, s0, s1, factor) | uint64_t(scaled_counts2_be(v2, v3, s2, s3, factor)) << 32;
#endif
}

} // namespace kav::devices
