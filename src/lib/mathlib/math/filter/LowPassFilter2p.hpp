/**
 * @file LowPassFilter2p.hpp
 *
 * Second-order Butterworth low-pass filter, direct form II. Invalid settings make it a pass-through.
 */

#pragma once

#include <cfloat>
#include <cmath>

#include "biquad_response.hpp"
#include "filter_helpers.hpp"

namespace math
{

template<typename T>
class LowPassFilter2p
{
public:
	/** A pass-through until a cutoff is set. */
	LowPassFilter2p() = default;

	LowPassFilter2p(float sample_freq, float cutoff_freq)
	{
		set_cutoff_frequency(sample_freq, cutoff_freq);
	}

	/** Disables the filter unless 0 < cutoff < sample_freq / 2, both finite; the cutoff is at least 0.001 fs. */
	void set_cutoff_frequency(float sample_freq, float cutoff_freq)
	{
		if (!(sample_freq > 0.f) || !(cutoff_freq > 0.f) || !(cutoff_freq < sample_freq / 2.f)
		    || !std::isfinite(sample_freq) || !std::isfinite(cutoff_freq)) {
			disable();
			return;
		}

		_sample_freq = sample_freq;
		_delay_element_1 = T{};
		_delay_element_2 = T{};

		const float fc = fmaxf(cutoff_freq, sample_freq * 0.001f);
		_cutoff_freq = fc;

		constexpr float kPi = 3.14159265f;
		constexpr float kSqrt2 = 1.41421356f;
		const float w = tanf(kPi * fc / sample_freq);
		const float k = 1.f + kSqrt2 * w + w * w;

		_b0 = w * w / k;
		_b1 = 2.f * _b0;
		_b2 = _b0;
		_a1 = 2.f * (w * w - 1.f) / k;
		_a2 = (1.f - kSqrt2 * w + w * w) / k;

		if (!std::isfinite(_b0) || !std::isfinite(_b1) || !std::isfinite(_a1) || !std::isfinite(_a2)) {
			disable();
		}
	}

	inline T apply(const T &sample)
	{
		// Direct Form II
		const T delay_element_0{sample - _delay_element_1 * _a1 - _delay_element_2 * _a2};
		const T output{delay_element_0 * _b0 + _delay_element_1 * _b1 + _delay_element_2 * _b2};

		_delay_element_2 = _delay_element_1;
		_delay_element_1 = delay_element_0;

		return output;
	}

	/** Filters a block of samples in place. */
	void applyArray(T samples[], int num_samples)
	{
		for (int n = 0; n < num_samples; n++) {
			samples[n] = apply(samples[n]);
		}
	}

	/** State as after a long constant input; returns the steady-state output. */
	T reset(const T &sample)
	{
		const T input = filter_detail::isFinite(sample) ? sample : T{};
		const float gain_denominator = 1.f + _a1 + _a2;
		const T primed = (fabsf(gain_denominator) > FLT_EPSILON) ? T(input / gain_denominator) : input;
		const T delay = filter_detail::isFinite(primed) ? primed : input;

		_delay_element_1 = delay;
		_delay_element_2 = delay;

		return apply(input);
	}

	/** Pass-through: b0 = 1, other coefficients and the state 0. */
	void disable()
	{
		_sample_freq = 0.f;
		_cutoff_freq = 0.f;

		_delay_element_1 = T{};
		_delay_element_2 = T{};

		_b0 = 1.f;
		_b1 = 0.f;
		_b2 = 0.f;

		_a1 = 0.f;
		_a2 = 0.f;
	}

	float get_cutoff_freq() const { return _cutoff_freq; }
	float get_sample_freq() const { return _sample_freq; }

	float getMagnitudeResponse(float frequency) const
	{
		return biquadMagnitudeResponse(frequency, _sample_freq, _b0, _b1, _b2, _a1, _a2);
	}

protected:
	T _delay_element_1{};
	T _delay_element_2{};

	float _a1{0.f};
	float _a2{0.f};

	float _b0{1.f};
	float _b1{0.f};
	float _b2{0.f};

	float _cutoff_freq{0.f};
	float _sample_freq{0.f};
};

} // namespace math
