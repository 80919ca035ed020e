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

	/**
	 * Two running means of floats updated side by side in vector lanes: the same operations as a.update(xa)
	 * and b.update(xb), element by element, when both have the same count past the first sample; one by one
	 * otherwise.
	 */
	static void update_pair(WelfordMean &a, const float &xa, WelfordMean &b, const float &xb)
	{
		static_assert(sizeof(T) == sizeof(float), "float means");

		if (a._count != b._count || a._count == 0 || a._count == UINT16_MAX) {
			a.update(xa);
			b.update(xb);
			return;
		}

		typedef float Lanes __attribute__((vector_size(16)));
		const uint16_t count = uint16_t(a._count + 1);
		a._count = count;
		b._count = count;

		const Lanes x{xa, xb, 0.f, 0.f};
		Lanes mean{a._mean, b._mean, 0.f, 0.f};
		Lanes mean_accum{a._mean_accum, b._mean_accum, 0.f, 0.f};
		Lanes M2{a._M2, b._M2, 0.f, 0.f};
		Lanes M2_accum{a._M2_accum, b._M2_accum, 0.f, 0.f};

		const float n = float(count);
		const Lanes delta = x - mean;
		kahanStep(mean, mean_accum, delta / Lanes{n, n, n, n});
		kahanStep(M2, M2_accum, delta * (x - mean));
		M2 = (Lanes)((decltype(M2 > Lanes{}))M2 & (M2 > Lanes{}));   // negative (and NaN) elements to +0

		const auto store = [&](WelfordMean & w, int lane) {
			w._mean = mean[lane];
			w._mean_accum = mean_accum[lane];
			w._M2 = M2[lane];
			w._M2_accum = M2_accum[lane];

			if (!filter_detail::isFinite(w._mean) || !filter_detail::isFinite(w._M2)) {
				w.reset();
			}
		};
		store(a, 0);
		store(b, 1);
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

	template<typename V>
	static void kahanStep(V &sum, V &accum, const V &increment)
	{
		const V y{increment - accum};
		const V t{sum + y};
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
