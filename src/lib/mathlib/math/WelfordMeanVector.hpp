/**
 * @file WelfordMeanVector.hpp
 *
 * Running mean and covariance of N-vectors by Welford's method with compensated (Kahan) summation.
 */

#pragma once

#include <cmath>
#include <cstdint>

#include <matrix/math.hpp>

namespace math
{

template<typename Type = float, size_t N = 3>
class WelfordMeanVector
{
public:
	/** Adds a sample; returns whether the estimate is valid (more than 2 samples). */
	bool update(const matrix::Vector<Type, N> &sample)
	{
		if (_count == 0) {
			reset();
			_count = 1;
			_mean = sample;
			return valid();
		}

		if (_count == UINT16_MAX) {
			// full counter: carry on from a count of 1 with the covariance so far
			_M2 *= Type(kInvCountMax);
			_M2_accum.setZero();
			_count = 1;

		} else {
			_count++;
		}

		const matrix::Vector<Type, N> delta{sample - _mean};

		for (size_t i = 0; i < N; i++) {
			kahanStep(_mean(i), _mean_accum(i), delta(i) / Type(_count));
		}

		const matrix::Vector<Type, N> spread{sample - _mean};   // from the new mean
		bool finite = _mean.isAllFinite();

		// only the upper triangle with the diagonal is kept; the getters mirror it
		for (size_t r = 0; r < N; r++) {
			for (size_t c = r; c < N; c++) {
				kahanStep(_M2(r, c), _M2_accum(r, c), delta(r) * spread(c));
			}

			if (!(_M2(r, r) > Type(0))) {
				_M2(r, r) = Type(0);
			}

			for (size_t c = r; c < N; c++) {
				finite = finite && std::isfinite(_M2(r, c));
			}
		}

		if (!finite) {
			reset();
		}

		return valid();
	}

	bool valid() const { return _count > 2; }
	unsigned count() const { return _count; }

	void reset()
	{
		_mean.setZero();
		_mean_accum.setZero();
		_M2.setZero();
		_M2_accum.setZero();
		_count = 0;
	}

	matrix::Vector<Type, N> mean() const { return _mean; }

	matrix::Vector<Type, N> variance() const
	{
		return _M2.diag() / Type(_count - 1);
	}

	matrix::SquareMatrix<Type, N> covariance() const
	{
		return symmetric() / Type(_count - 1);
	}

	Type covariance(size_t i, size_t j) const
	{
		return (i <= j ? _M2(i, j) : _M2(j, i)) * (Type(1) / Type(_count - 1));
	}

private:
	static constexpr float kInvCountMax = 1.5259022e-5f; // 1 / 65535

	// _M2 with its lower triangle mirrored from the upper one.
	matrix::SquareMatrix<Type, N> symmetric() const
	{
		matrix::SquareMatrix<Type, N> m{_M2};

		for (size_t r = 0; r < N; r++) {
			for (size_t c = r + 1; c < N; c++) {
				m(c, r) = m(r, c);
			}
		}

		return m;
	}

	static void kahanStep(Type &sum, Type &accum, Type increment)
	{
		const Type y = increment - accum;
		const Type t = sum + y;
		accum = (t - sum) - y;
		sum = t;
	}

	matrix::Vector<Type, N> _mean{};
	matrix::Vector<Type, N> _mean_accum{};
	matrix::SquareMatrix<Type, N> _M2{};
	matrix::SquareMatrix<Type, N> _M2_accum{};
	uint16_t _count{0};
};

} // namespace math
