/**
 * @file helper_functions.hpp
 *
 * Scalar helpers of the matrix library: angle wrapping, limits and float comparison.
 */

#pragma once

#include <cfloat>
#include <cmath>
#include <limits>
#include <type_traits>

namespace matrix
{

template<typename Type>
constexpr Type typeEpsilon()
{
	return std::numeric_limits<Type>::epsilon();
}

/** Quiet NaN with the bit pattern 0x7fc00000 (float) or its double counterpart. */
template<typename Type>
constexpr Type typeNaN()
{
	return std::numeric_limits<Type>::quiet_NaN();
}

/** -1, 0 or +1. */
template<typename Type>
constexpr int sign(Type x)
{
	return (Type(0) < x) - (x < Type(0));
}

/** True when |x - y| <= eps, when both are NaN, or when both are the same infinity. */
template<typename Type>
bool isEqualF(const Type x, const Type y, const Type eps = Type(1e-4f))
{
	if (std::isnan(x) || std::isnan(y)) {
		return std::isnan(x) && std::isnan(y);
	}

	if (std::isinf(x) || std::isinf(y)) {
		return x == y;
	}

	return std::fabs(x - y) <= eps;
}

/** pi, its half, its quarter and twice it in the precision of Type (ISO C and C++ have no M_PI). */
template<typename Type>
inline constexpr Type pi = Type(3.141592653589793238462643383279);
template<typename Type>
inline constexpr Type half_pi = Type(1.570796326794896619231321691640);
template<typename Type>
inline constexpr Type quarter_pi = Type(0.785398163397448309615660845820);
template<typename Type>
inline constexpr Type two_pi = Type(6.283185307179586476925286766559);

namespace detail
{
template<typename Type>
constexpr Type invTwoPi() { return Type(0.159154943091895335768883763372); }

/*
 * Shifts x by whole periods into [low, high). Rounding of the shifted value can land a hair outside the range
 * (exactly on high, or just below low); such a result is moved onto the same angle inside it.
 */
template<typename Type>
Type wrapPeriod(Type x, Type low, Type high, Type range, Type inv_range)
{
	if (low <= x && x < high) {
		return x;
	}

	Type wrapped = x - range * std::floor((x - low) * inv_range);

	if (wrapped < low) {
		wrapped += range;
	}

	if (wrapped >= high) {
		wrapped = low;
	}

	return wrapped;
}
} // namespace detail

/** x wrapped into [low, high); x itself when already inside. */
template<typename Type>
Type wrap(Type x, Type low, Type high)
{
	const Type range = high - low;
	return detail::wrapPeriod(x, low, high, range, Type(1) / range);
}

/** Angle wrapped into [-pi, pi). */
template<typename Type>
Type wrap_pi(Type x)
{
	return detail::wrapPeriod(x, -pi<Type>, pi<Type>, two_pi<Type>,
				  detail::invTwoPi<Type>());
}

/** Angle wrapped into [0, 2 pi). */
template<typename Type>
Type wrap_2pi(Type x)
{
	return detail::wrapPeriod(x, Type(0), two_pi<Type>, two_pi<Type>, detail::invTwoPi<Type>());
}

/**
 * x limited to [low, high]. NaN when x is NaN or low > high; a NaN bound does not restrict.
 */
template<typename Type>
Type constrain(Type x, Type low, Type high)
{
	if (std::isnan(x) || low > high) {
		return typeNaN<Type>();
	}

	if (x > high) {
		return high;
	}

	if (x < low) {
		return low;
	}

	return x;
}

/*
 * fmaxf and fminf with the C library's results for quiet NaNs (a NaN argument gives the other argument, two give
 * the second) and signed zeros (between +0 and -0 the first argument), but inline: the compiler calls the library
 * for fmaxf/fminf unless NaNs and signed zeros may be ignored. Float only.
 */
inline float fmax(float x, float y)
{
	if (std::isnan(x) || std::isnan(y)) {
		return std::isnan(x) ? y : x;
	}

	return (x >= y) ? x : y;
}

inline float fmin(float x, float y)
{
	if (std::isnan(x) || std::isnan(y)) {
		return std::isnan(x) ? y : x;
	}

	return (x <= y) ? x : y;
}

/**
 * Sine and cosine of x, with the C library's results; below 2^-12 in magnitude without the library call: there
 * x^3 / 6 and x^2 / 2 are under half an ulp, so sin x rounds to x and cos x to 1 (what the library returns).
 */
inline void sinCos(float x, float &s, float &c)
{
	if (std::fabs(x) < 0x1p-12f) {
		s = x;
		c = 1.f;

	} else {
		s = std::sin(x);
		c = std::cos(x);
	}
}

inline void sinCos(double x, double &s, double &c)
{
	s = std::sin(x);
	c = std::cos(x);
}

/**
 * atan2 with the C library's results; for x > 0 and a quotient y / x below 2^-12 in magnitude the quotient itself
 * without the library call: the library's float atan2 is the arctangent of the rounded quotient there, and atan t
 * rounds to t (t^3 / 3 is under half an ulp).
 */
inline float atan2(float y, float x)
{
	if (x > 0.f) {
		const float t = y / x;

		if (std::fabs(t) < 0x1p-12f) {
			return t;
		}
	}

	return std::atan2(y, x);
}

inline double atan2(double y, double x)
{
	return std::atan2(y, x);
}

double fmax(double x, double y) = delete;
double fmin(double x, double y) = delete;

} // namespace matrix
