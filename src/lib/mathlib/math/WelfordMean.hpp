/**
 * @file WelfordMean.hpp
 *
 * Running mean and variance by Welford's method with compensated (Kahan) summation.
 */

#pragma once

#include <cmath>
#include <cstdint>

#include "filter/filter_helpers.hpp"

namespace math
{

template<typename T = float>
class WelfordMean
{
public:
	/** Adds a sample; returns whether the estimate is valid (more than 2 samples). */
	bool update(const T &sample)
	{
		if (_count == 0) {
			reset();
			_count = 1;
			_mean = sample;
			return valid();
		}

		if (_count == UINT16_MAX) {
			// full counter: carry on from a count of 1 with the variance so far
			_M2 = _M2 * kInvCountMax;
			_M2_accum = T{};
			_count = 1;

		} else {
			_count++;
		}

		const T delta{sample - _mean};
		const T mean_increment{delta / float(_count)};
		kahanStep(_mean, _mean_accum, mean_increment);

		const T M2_increment{filter_detail::emult(delta, T(sample - _mean))};
		kahanStep(_M2, _M2_accum, M2_increment);
		_M2 = filter_detail::clampNonNegative(_M2);

		if (!filter_detail::isFinite(_mean) || !filter_detail::isFinite(_M2)) {
			reset();
		}

		return valid();
	}

	bool valid() const { return _count > 2; }
	unsigned count() const { return _count; }

	void reset()
	{
		_mean = T{};
		_M2 = T{};
		_mean_accum = T{};
		_M2_accum = T{};
		_count = 0;
	}

	T mean() const { return _mean; }
	T variance() const { return _M2 / float(_count - 1); }

	T standard_deviation() const
	{
		return squareRoot(variance());
	}

private:
	static constexpr float kInvCountMax = 1.5259022e-5f; // 1 / 65535

	static void kahanStep(T &sum, T &accum, const T &increment)
	{
		const T y{increment - accum};
		const T t{sum + y};
		accum = (t - sum) - y;
		sum = t;
	}

	static float squareRoot(float x) { return std::sqrt(x); }

	template<typename V>
	static V squareRoot(const V &x)
	{
		V res(x);

		for (size_t i = 0; i < V::ROWS; i++) {
			res(i, 0) = std::sqrt(x(i, 0));
		}

		return res;
	}

	T _mean{};
	T _M2{};
	T _mean_accum{};
	T _M2_accum{};
	uint16_t _count{0};
};

} // namespace math
