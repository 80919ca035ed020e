/**
 * @file Limits.hpp
 *
 * Limits, signs and unit conversions for scalars, and element-wise limits for matrices.
 */

#pragma once

#include <matrix/math.hpp>

namespace math
{

/** val limited to [min_val, max_val] (integers and floats; a NaN value passes through). */
template<typename T>
constexpr T constrain(const T &val, const T &min_val, const T &max_val)
{
	return (val < min_val) ? min_val : ((val > max_val) ? max_val : val);
}

/** Each element of a matrix or vector limited to [min_val, max_val]. */
template<typename Type, size_t M, size_t N>
matrix::Matrix<Type, M, N> constrain(const matrix::Matrix<Type, M, N> &val, const Type &min_val, const Type &max_val)
{
	matrix::Matrix<Type, M, N> res;

	for (size_t i = 0; i < M; i++) {
		for (size_t j = 0; j < N; j++) {
			res(i, j) = constrain(val(i, j), min_val, max_val);
		}
	}

	return res;
}

template<typename T>
constexpr T min(const T &a, const T &b)
{
	return (a < b) ? a : b;
}

template<typename T>
constexpr T max(const T &a, const T &b)
{
	return (a > b) ? a : b;
}

/** -1, 0 or +1 (0 for 0). */
template<typename T>
constexpr T sign(const T &val)
{
	return T((T(0) < val) - (val < T(0)));
}

template<typename T>
constexpr T radians(const T &degrees)
{
	return degrees * (T(3.14159265358979323846) / T(180));
}

template<typename T>
constexpr T degrees(const T &radians)
{
	return radians * (T(180) / T(3.14159265358979323846));
}

/** Linear blend: a at s = 0, b at s = 1. */
template<typename T, typename S>
constexpr T lerp(const T &a, const T &b, const S &s)
{
	return (S(1) - s) * a + s * b;
}

} // namespace math
