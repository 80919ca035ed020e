/**
 * @file Functions.hpp
 *
 * Stick shaping (expo, superexpo, deadzone) and piecewise-linear interpolation.
 */

#pragma once

#include "Limits.hpp"

namespace math
{

/** (1 - e) x + e x^3 with x limited to [-1, 1] and e to [0, 1]. */
template<typename T>
T expo(const T &value, const T &e)
{
	const T x = constrain(value, T(-1), T(1));
	const T ec = constrain(e, T(0), T(1));
	return (T(1) - ec) * x + ec * x * x * x;
}

/** expo(x, e) (1 - g) / (1 - |x| g) with g limited to [0, 0.99]. */
template<typename T>
T superexpo(const T &value, const T &e, const T &g)
{
	const T x = constrain(value, T(-1), T(1));
	const T gc = constrain(g, T(0), T(0.99));
	return expo(x, e) * (T(1) - gc) / (T(1) - std::fabs(x) * gc);
}

/** Zero inside [-dz, dz], rescaled so that the output still reaches +-1 (dz limited to [0, 0.99]). */
template<typename T>
T deadzone(const T &value, const T &dz)
{
	const T x = constrain(value, T(-1), T(1));
	const T dzc = constrain(dz, T(0), T(0.99));

	if (std::fabs(x) > dzc) {
		return (x - sign(x) * dzc) / (T(1) - dzc);
	}

	return T(0);
}

template<typename T>
T expo_deadzone(const T &value, const T &e, const T &dz)
{
	return expo(deadzone(value, dz), e);
}

/** y_low at or below x_low, y_high above x_high, linear in between. */
template<typename T>
T interpolate(const T &value, const T &x_low, const T &x_high, const T &y_low, const T &y_high)
{
	if (value <= x_low) {
		return y_low;
	}

	if (value > x_high) {
		return y_high;
	}

	return y_low + (value - x_low) * (y_high - y_low) / (x_high - x_low);
}

/** Through N values spread evenly over [0, 1]. */
template<typename T, size_t N>
T interpolateN(const T &value, const T(&y)[N])
{
	static_assert(N >= 2, "two points at least");
	// segment index limited before the conversion to int, so that NaN or huge values stay defined
	const T scaled = value * T(N - 1);
	int i = 0;

	if (scaled >= T(N - 2)) {
		i = int(N) - 2;

	} else if (scaled >= T(1)) {
		i = static_cast<int>(scaled);
	}

	return interpolate(value, T(i) / T(N - 1), T(i + 1) / T(N - 1), y[i], y[i + 1]);
}

/** Through the points (x[i], y[i]), x increasing; values outside the table take the end values. */
template<typename T, size_t N>
T interpolateNXY(const T &value, const T(&x)[N], const T(&y)[N])
{
	static_assert(N >= 2, "two points at least");
	size_t i = 1;

	while (i < N - 1 && !(value <= x[i])) {
		i++;
	}

	return interpolate(value, x[i - 1], x[i], y[i - 1], y[i]);
}

} // namespace math
