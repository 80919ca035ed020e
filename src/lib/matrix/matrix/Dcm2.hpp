/**
 * @file Dcm2.hpp
 *
 * 2 x 2 rotation matrix.
 */

#pragma once

#include "SquareMatrix.hpp"

namespace matrix
{

template<typename Type>
class Dcm2 : public SquareMatrix<Type, 2>
{
public:
	/** The identity. */
	Dcm2()
	{
		this->setIdentity();
	}

	Dcm2(const Matrix<Type, 2, 2> &other) : SquareMatrix<Type, 2>(other) {}

	/** Counter-clockwise rotation by angle (radians): [[cos, -sin], [sin, cos]]. */
	explicit Dcm2(const Type angle)
	{
		Dcm2 &R = *this;
		const Type c = std::cos(angle);
		const Type s = std::sin(angle);
		R(0, 0) = c;
		R(0, 1) = -s;
		R(1, 0) = s;
		R(1, 1) = c;
	}
};

using Dcm2f = Dcm2<float>;

} // namespace matrix
