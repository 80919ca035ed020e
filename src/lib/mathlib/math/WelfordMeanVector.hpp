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
	static_assert(N >= 1 && N <= 3, "up to three elements: the fourth lane stays zero");

public:
	/** Adds a sample; returns whether the estimate is valid (more than 2 samples). */
	bool update(const matrix::Vector<Type, N> &sample)
	{
		if (_count == 0) {
			reset();
			_count = 1;

			for (size_t i = 0; i < N; i++) {
				_mean[i] = sample(i);
			}

			return valid();
		}

		if (_count == UINT16_MAX) {
			// full counter: carry on from a count of 1 with the covariance so far
			for (size_t j = 0; j < kChunks; j++) {
				_M2[j] *= broadcast(Type(kInvCountMax));
				_M2_accum[j] = Lanes{};
			}

			_count = 1;

		} else {
			_count++;
		}

		// element by element as the scalar form, four lanes at a time; the lanes past N stay zero
		Lanes x{};

		for (size_t i = 0; i < N; i++) {
			x[i] = sample(i);
		}

		const Lanes delta = x - _mean;
		kahanStep(_mean, _mean_accum, delta / broadcast(Type(_count)));
		const Lanes spread = x - _mean;   // from the new mean

		// only the upper triangle with the diagonal is kept, packed by rows; the getters mirror it
		for (size_t j = 0; j < kChunks; j++) {
			Lanes row_delta;
			Lanes col_spread;

			for (size_t l = 0; l < 4; l++) {
				row_delta[l] = delta[kIndex.row[4 * j + l]];
				col_spread[l] = spread[kIndex.col[4 * j + l]];
			}

			kahanStep(_M2[j], _M2_accum[j], row_delta * col_spread);
		}

		bool finite = true;

		for (size_t r = 0; r < N; r++) {
			const size_t k = kIndex.of[r][r];

			if (!(_M2[k / 4][k % 4] > Type(0))) {
				_M2[k / 4][k % 4] = Type(0);
			}

			finite = finite && std::isfinite(_mean[r]);
		}

		for (size_t k = 0; k < kPacked; k++) {
			finite = finite && std::isfinite(_M2[k / 4][k % 4]);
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
		_mean = Lanes{};
		_mean_accum = Lanes{};

		for (size_t j = 0; j < kChunks; j++) {
			_M2[j] = Lanes{};
			_M2_accum[j] = Lanes{};
		}

		_count = 0;
	}

	matrix::Vector<Type, N> mean() const
	{
		matrix::Vector<Type, N> m;

		for (size_t i = 0; i < N; i++) {
			m(i) = _mean[i];
		}

		return m;
	}

	matrix::Vector<Type, N> variance() const
	{
		matrix::Vector<Type, N> diag;

		for (size_t i = 0; i < N; i++) {
			diag(i) = m2(i, i);
		}

		return diag / Type(_count - 1);
	}

	matrix::SquareMatrix<Type, N> covariance() const
	{
		return symmetric() / Type(_count - 1);
	}

	Type covariance(size_t i, size_t j) const
	{
		return m2(i, j) * (Type(1) / Type(_count - 1));
	}

private:
	static constexpr float kInvCountMax = 1.5259022e-5f; // 1 / 65535

	typedef Type Lanes __attribute__((vector_size(4 * sizeof(Type))));

	static constexpr size_t kPacked = N * (N + 1) / 2;
	static constexpr size_t kChunks = (kPacked + 3) / 4;

	// Where each element of the packed upper triangle comes from; the padding lanes take lane 3 (zero).
	struct Index {
		size_t row[4 * kChunks];
		size_t col[4 * kChunks];
		size_t of[N][N];   // packed index of (r, c), either triangle
	};

	static constexpr Index makeIndex()
	{
		Index index{};
		size_t k = 0;

		for (size_t r = 0; r < N; r++) {
			for (size_t c = r; c < N; c++) {
				index.row[k] = r;
				index.col[k] = c;
				index.of[r][c] = k;
				index.of[c][r] = k;
				k++;
			}
		}

		for (; k < 4 * kChunks; k++) {
			index.row[k] = 3;
			index.col[k] = 3;
		}

		return index;
	}

	static constexpr Index kIndex = makeIndex();

	static Lanes broadcast(Type value) { return Lanes{value, value, value, value}; }

	Type m2(size_t r, size_t c) const
	{
		const size_t k = kIndex.of[r][c];
		return _M2[k / 4][k % 4];
	}

	// _M2 with its lower triangle mirrored from the upper one.
	matrix::SquareMatrix<Type, N> symmetric() const
	{
		matrix::SquareMatrix<Type, N> m;

		for (size_t r = 0; r < N; r++) {
			for (size_t c = 0; c < N; c++) {
				m(r, c) = m2(r, c);
			}
		}

		return m;
	}

	template<typename T>
	static void kahanStep(T &sum, T &accum, T increment)
	{
		const T y = increment - accum;
		const T t = sum + y;
		accum = (t - sum) - y;
		sum = t;
	}

	Lanes _mean{};
	Lanes _mean_accum{};
	Lanes _M2[kChunks] {};
	Lanes _M2_accum[kChunks] {};
	uint16_t _count{0};
};

} // namespace math
