#pragma once
// An ARX(2, 2, 1) estimate (a1, a2, b0, b1, b2) as the autotuners' gain tests write them.

#include <matrix/math.hpp>

namespace autotune_test
{

inline matrix::Vector<float, 5> model(float a1, float a2, float b0, float b1 = 0.f, float b2 = 0.f)
{
	matrix::Vector<float, 5> c;
	c(0) = a1;
	c(1) = a2;
	c(2) = b0;
	c(3) = b1;
	c(4) = b2;
	return c;
}

} // namespace autotune_test
