#pragma once
// Conversions of measured values into the integer fields of telemetry frames: truncated toward
// zero, limited to the field's range, and 0 for a value that is not a number.

#include <cmath>
#include <cstdint>
#include <limits>

namespace telemetry
{

template<typename T>
T to_field(double v)
{
	if (!std::isfinite(v)) {
		return std::isnan(v) ? T(0) : (v > 0 ? std::numeric_limits<T>::max() : std::numeric_limits<T>::min());
	}

	v = std::trunc(v);

	if (v <= double(std::numeric_limits<T>::min())) {
		return std::numeric_limits<T>::min();
	}

	if (v >= double(std::numeric_limits<T>::max())) {
		return std::numeric_limits<T>::max();
	}

	return T(v);
}

// Rounded to the nearest integer (halves away from zero), then limited as to_field.
template<typename T>
T to_field_rounded(double v)
{
	return to_field<T>(std::isfinite(v) ? std::round(v) : v);
}

} // namespace telemetry
