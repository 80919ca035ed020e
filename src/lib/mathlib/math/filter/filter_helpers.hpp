/**
 * @file filter_helpers.hpp
 *
 * Sample-type helpers shared by the filters: the same code serves float samples and matrix vectors.
 */

#pragma once

#include <cmath>
#include <matrix/math.hpp>

namespace math
{
namespace filter_detail
{

inline bool isFinite(float x)
{
	return std::isfinite(x);
}

template<typename Type, size_t M, size_t N>
bool isFinite(const matrix::Matrix<Type, M, N> &x)
{
	return x.isAllFinite();
}

/** a * b + c, fused, element by element for vectors. */
inline float fusedMultiplyAdd(float a, float b, float c)
{
	return std::fma(a, b, c);
}

template<typename T>
T fusedMultiplyAdd(float a, const T &b, const T &c)
{
	T res(c);

	for (size_t i = 0; i < T::ROWS; i++) {
		for (size_t j = 0; j < T::COLS; j++) {
			res(i, j) = std::fma(a, b(i, j), c(i, j));
		}
	}

	return res;
}

/** Element-wise product (a plain product for scalars). */
inline float emult(float a, float b)
{
	return a * b;
}

template<typename T>
T emult(const T &a, const T &b)
{
	return T(a.emult(b));
}

/** Negative elements replaced by 0. */
inline float clampNonNegative(float x)
{
	return (x > 0.f) ? x : 0.f;
}

template<typename T>
T clampNonNegative(const T &x)
{
	T res(x);

	for (size_t i = 0; i < T::ROWS; i++) {
		for (size_t j = 0; j < T::COLS; j++) {
			res(i, j) = clampNonNegative(x(i, j));
		}
	}

	return res;
}

} // namespace filter_detail
} // namespace math
