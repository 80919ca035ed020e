/**
 * @file Vector3.hpp
 *
 * Three-element column vector with the cross product.
 */

#pragma once

#include "Vector.hpp"

namespace matrix
{

template<typename Type>
class Vector3 : public Vector<Type, 3>
{
public:
	using Matrix31 = Matrix<Type, 3, 1>;

	using Vector<Type, 3>::Vector;

	Vector3() = default;

	Vector3(const Matrix31 &other) : Vector<Type, 3>(other) {}

	Vector3(Type x, Type y, Type z)
	{
		Vector3 &v(*this);
		v(0) = x;
		v(1) = y;
		v(2) = z;
	}

	/** (a1 b2 - a2 b1, a2 b0 - a0 b2, a0 b1 - a1 b0) */
	Vector3 cross(const Matrix31 &b) const
	{
		const Vector3 &a(*this);
		return {a(1) * b(2, 0) - a(2) * b(1, 0),
			a(2) * b(0, 0) - a(0) * b(2, 0),
			a(0) * b(1, 0) - a(1) * b(0, 0)};
	}

	/** View of the horizontal part (elements 0 and 1). */
	SliceT<Matrix31, Type, 2, 1, 3, 1> xy()
	{
		return this->template slice<2, 1>(0, 0);
	}

	const SliceT<const Matrix31, Type, 2, 1, 3, 1> xy() const
	{
		return this->template slice<2, 1>(0, 0);
	}
};

using Vector3f = Vector3<float>;
using Vector3d = Vector3<double>;

} // namespace matrix
