/**
 * @file NotchFilter.hpp
 *
 * Second-order notch filter, direct form I. Invalid settings make it a pass-through.
 */

#pragma once

#include <cfloat>
#include <cmath>

#include "biquad_response.hpp"
#include "filter_helpers.hpp"

namespace math
{

template<typename T>
class NotchFilter
{
public:
	NotchFilter() = default;

	/**
	 * Valid when 0 < notch_freq < sample_freq / 2 and bandwidth > 0, all finite; otherwise the filter is
	 * disabled and false returned. Bandwidth and notch frequency are at least 0.001 sample_freq. A change of
	 * the notch frequency alone only moves the notch; the filter re-primes on the next sample when the notch
	 * moved by more than the bandwidth or the bandwidth or sample rate changed by more than 1 %.
	 */
	bool setParameters(float sample_freq, float notch_freq, float bandwidth)
	{
		if (!(notch_freq > 0.f) || !(sample_freq > 0.f) || !(bandwidth > 0.f) || !(notch_freq < sample_freq / 2.f)
		    || !std::isfinite(sample_freq) || !std::isfinite(notch_freq) || !std::isfinite(bandwidth)) {
			disable();
			return false;
		}

		bandwidth = fmaxf(bandwidth, sample_freq * 0.001f);
		notch_freq = fmaxf(notch_freq, sample_freq * 0.001f);

		const float bandwidth_change = fabsf(bandwidth - _bandwidth);
		const float sample_freq_change = fabsf(sample_freq - _sample_freq);

		if (sample_freq_change > FLT_EPSILON || bandwidth_change > FLT_EPSILON) {
			_notch_freq = notch_freq;
			_bandwidth = bandwidth;
			_sample_freq = sample_freq;

			const float alpha = tanf(kPi * bandwidth / sample_freq);
			const float beta = -cosf(2.f * kPi * notch_freq / sample_freq);
			const float a0_inv = 1.f / (alpha + 1.f);

			_b0 = a0_inv;
			_b1 = 2.f * beta * a0_inv;
			_b2 = a0_inv;

			_a1 = _b1;
			_a2 = (1.f - alpha) * a0_inv;

			if (!std::isfinite(_b0) || !std::isfinite(_b1) || !std::isfinite(_b2)
			    || !std::isfinite(_a1) || !std::isfinite(_a2)) {
				disable();
				return false;
			}

			if (bandwidth_change > 0.01f * bandwidth || sample_freq_change > 0.01f * sample_freq) {
				_initialized = false;
			}

			return true;
		}

		const float notch_freq_change = fabsf(notch_freq - _notch_freq);

		if (notch_freq_change > FLT_EPSILON) {
			_notch_freq = notch_freq;

			// only the centre moves: the bandwidth coefficients stay
			_b1 = -2.f * cosf(2.f * kPi * notch_freq / _sample_freq) * _b0;
			_a1 = _b1;

			if (notch_freq_change > _bandwidth) {
				_initialized = false;
			}

			if (!std::isfinite(_b1)) {
				disable();
				return false;
			}
		}

		return true;
	}

	/** Primes the filter with the first sample after a (re)start. */
	inline T apply(const T &sample)
	{
		if (!_initialized) {
			reset(sample);
		}

		return applyInternal(sample);
	}

	/** Filters a block of samples in place; untouched while disabled. */
	void applyArray(T samples[], int num_samples)
	{
		if (!(_notch_freq > 0.f) || num_samples <= 0) {
			return;
		}

		if (!_initialized) {
			reset(samples[0]);
		}

		for (int n = 0; n < num_samples; n++) {
			samples[n] = applyInternal(samples[n]);
		}
	}

	inline T applyInternal(const T &sample)
	{
		// Direct Form I
		const T output = sample * _b0 + _delay_element_1 * _b1 + _delay_element_2 * _b2
				 - _delay_element_output_1 * _a1 - _delay_element_output_2 * _a2;

		_delay_element_2 = _delay_element_1;
		_delay_element_1 = sample;

		_delay_element_output_2 = _delay_element_output_1;
		_delay_element_output_1 = output;

		return output;
	}

	/** Forgets the state: the next sample primes the filter again. */
	void reset()
	{
		_delay_element_1 = T{};
		_delay_element_2 = T{};
		_delay_element_output_1 = T{};
		_delay_element_output_2 = T{};
		_initialized = false;
	}

	/** State as after a long constant input (0 for a non-finite sample). */
	void reset(const T &sample)
	{
		const T input = filter_detail::isFinite(sample) ? sample : T{};

		_delay_element_1 = input;
		_delay_element_2 = input;

		// the DC gain, 1 for a notch; set coefficients may leave it undefined
		const float dc_gain = (_b0 + _b1 + _b2) / (1.f + _a1 + _a2);
		const T output = std::isfinite(dc_gain) ? T(input * dc_gain) : input;
		_delay_element_output_1 = output;
		_delay_element_output_2 = output;

		_initialized = true;
	}

	/** Pass-through: b0 = 1, other coefficients 0; the delay elements are kept. */
	void disable()
	{
		_notch_freq = 0.f;
		_bandwidth = 0.f;
		_sample_freq = 0.f;

		_b0 = 1.f;
		_b1 = 0.f;
		_b2 = 0.f;

		_a1 = 0.f;
		_a2 = 0.f;

		_initialized = false;
	}

	bool initialized() const { return _initialized; }

	float getNotchFreq() const { return _notch_freq; }
	float getBandwidth() const { return _bandwidth; }

	/** a = {1, a1, a2}, b = {b0, b1, b2}. */
	void getCoefficients(float a[3], float b[3]) const
	{
		a[0] = 1.f;
		a[1] = _a1;
		a[2] = _a2;
		b[0] = _b0;
		b[1] = _b1;
		b[2] = _b2;
	}

	/** a[0] is taken as 1. */
	void setCoefficients(const float a[3], const float b[3])
	{
		_a1 = a[1];
		_a2 = a[2];
		_b0 = b[0];
		_b1 = b[1];
		_b2 = b[2];
	}

	float getMagnitudeResponse(float frequency) const
	{
		return biquadMagnitudeResponse(frequency, _sample_freq, _b0, _b1, _b2, _a1, _a2);
	}

protected:
	static constexpr float kPi = 3.14159265f;

	T _delay_element_1{};
	T _delay_element_2{};
	T _delay_element_output_1{};
	T _delay_element_output_2{};

	float _a1{0.f};
	float _a2{0.f};

	float _b0{1.f};
	float _b1{0.f};
	float _b2{0.f};

	float _notch_freq{0.f};
	float _bandwidth{0.f};
	float _sample_freq{0.f};

	bool _initialized{false};
};

} // namespace math
