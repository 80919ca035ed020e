/**
 * @file AlphaFilter.hpp
 *
 * First-order low-pass filter: state += alpha (sample - state).
 */

#pragma once

#include <cfloat>
#include <cmath>

#include "filter_helpers.hpp"

template<typename T>
class AlphaFilter
{
public:
	AlphaFilter() = default;

	/** Time constant only: alpha follows from the first update(sample, dt). */
	explicit AlphaFilter(float time_constant) : _time_constant(time_constant) {}

	AlphaFilter(float sample_interval, float time_constant)
	{
		setParameters(sample_interval, time_constant);
	}

	/** alpha = dt / (dt + tau); kept unchanged when dt + tau is not above FLT_EPSILON. */
	void setParameters(float sample_interval, float time_constant)
	{
		_time_constant = time_constant;
		const float denominator = sample_interval + time_constant;

		if (denominator > FLT_EPSILON) {
			_alpha = sample_interval / denominator;
		}
	}

	/** Rejected (false, nothing changed) unless 0 < cutoff < sample_freq / 2, both finite. */
	bool setCutoffFreq(float sample_freq, float cutoff_freq)
	{
		if (!(sample_freq > 0.f) || !(cutoff_freq > 0.f) || !(cutoff_freq < sample_freq / 2.f)
		    || !std::isfinite(sample_freq) || !std::isfinite(cutoff_freq)) {
			return false;
		}

		setParameters(1.f / sample_freq, kOneOverTwoPi / cutoff_freq);
		return true;
	}

	/** Time constant only; 0 when the cutoff is not above FLT_EPSILON. */
	void setCutoffFreq(float cutoff_freq)
	{
		_time_constant = (cutoff_freq > FLT_EPSILON) ? kOneOverTwoPi / cutoff_freq : 0.f;
	}

	/** 1 passes the sample through. */
	void setAlpha(float alpha)
	{
		_alpha = alpha;
	}

	void reset(const T &sample)
	{
		_filter_state = sample;
	}

	const T &update(const T &sample)
	{
		_filter_state = updateCalculation(sample);
		return _filter_state;
	}

	/** alpha follows the actual step dt. */
	const T &update(const T &sample, float dt)
	{
		setParameters(dt, _time_constant);
		return update(sample);
	}

	/** The next state, not stored. */
	T updateCalculation(const T &sample) const
	{
		return math::filter_detail::fusedMultiplyAdd(_alpha, T(sample - _filter_state), _filter_state);
	}

	const T &getState() const { return _filter_state; }

	/** 1 / (2 pi tau); 0 for a time constant of 0. */
	float getCutoffFreq() const
	{
		return (_time_constant > FLT_EPSILON) ? kOneOverTwoPi / _time_constant : 0.f;
	}

protected:
	static constexpr float kOneOverTwoPi = 0.15915494f;

	float _time_constant{0.f};
	float _alpha{0.f};
	T _filter_state{};
};
