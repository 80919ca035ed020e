/**
 * @file biquad_response.hpp
 *
 * Magnitude response of a second-order section with a0 = 1.
 */

#pragma once

#include <cmath>
#include <matrix/math.hpp>

namespace math
{

/**
 * |H(e^jw)| of H(z) = (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2) at freq (Hz), w = 2 pi freq / sample_freq.
 * A sample rate of 0 (a disabled filter) gives 1.
 */
inline float biquadMagnitudeResponse(float freq, float sample_freq, float b0, float b1, float b2, float a1, float a2)
{
	if (!(sample_freq > 0.f)) {
		return 1.f;
	}

	const double w = 2.0 * matrix::pi<double> * double(freq) / double(sample_freq);
	const double c1 = std::cos(w);
	const double s1 = std::sin(w);
	const double c2 = std::cos(2.0 * w);
	const double s2 = std::sin(2.0 * w);
	const double num_re = b0 + b1 * c1 + b2 * c2;
	const double num_im = -(b1 * s1 + b2 * s2);
	const double den_re = 1.0 + a1 * c1 + a2 * c2;
	const double den_im = -(a1 * s1 + a2 * s2);
	return float(std::sqrt((num_re * num_re + num_im * num_im) / (den_re * den_re + den_im * den_im)));
}

} // namespace math
