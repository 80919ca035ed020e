/**
 * @file filter_test_helpers.hpp
 *
 * Gain of a filter at one frequency, measured by feeding it a sine.
 */

#pragma once

#include <cmath>

namespace filter_test
{

/**
 * Output amplitude for a unit sine of integer frequency f_hz: after settle_samples, the output over one second
 * (a whole number of periods) is correlated with sine and cosine of the input frequency.
 */
template<typename Filter>
double measuredGain(Filter &filter, int sample_freq, int f_hz, int settle_samples)
{
	const auto input = [&](int n) { return std::sin(2.0 * M_PI * double(f_hz) * double(n) / double(sample_freq)); };

	for (int n = 0; n < settle_samples; n++) {
		filter.apply(float(input(n)));
	}

	double in_phase = 0.0;
	double quadrature = 0.0;

	for (int n = settle_samples; n < settle_samples + sample_freq; n++) {
		const double y = filter.apply(float(input(n)));
		const double phase = 2.0 * M_PI * double(f_hz) * double(n) / double(sample_freq);
		in_phase += y * std::sin(phase);
		quadrature += y * std::cos(phase);
	}

	return 2.0 / double(sample_freq) * std::sqrt(in_phase * in_phase + quadrature * quadrature);
}

} // namespace filter_test
