/**
 * @file WelfordMeanVector.hpp
 *
 * Running mean and covariance of N-vectors by Welford's method with compensated (Kahan) summation.
 */

#pragma once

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

		// upper triangle with the diagonal, then mirrored: the matrix stays symmetric
		for (size_t r = 0; r < N; r++) {
			for (size_t c = r; c < N; c++) {
				kahanStep(_M2(r, c), _M2_accum(r, c), delta(r) * (sample(c) - _mean(c)));
			}

			if (!(_M2(r, r) > Type(0))) {
				_M2(r, r) = Type(0);
			}

			for (size_t c = r + 1; c < N; c++) {
				_M2(c, r) = _M2(r, c);
				_M2_accum(c, r) = _M2_accum(r, c);
			}
		}

		if (!_mean.isAllFinite() || !_M2.isAllFinite()) {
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
		return _M2 / Type(_count - 1);
	}

	Type covariance(size_t i, size_t j) const
	{
		return _M2(i, j) * (Type(1) / Type(_count - 1));
	}

private:
	static constexpr float kInvCountMax = 1.5259022e-5f; // 1 / 65535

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
