#pragma once
// Each component of a vector, or of a fallback where the vector's is not finite.

#include <matrix/math.hpp>

#include <math.h>

inline matrix::Vector3f finiteOr(const matrix::Vector3f &value, const matrix::Vector3f &fallback)
{
	matrix::Vector3f v;

	for (int i = 0; i < 3; i++) {
		v(i) = isfinite(value(i)) ? value(i) : fallback(i);
	}

	return v;
}
