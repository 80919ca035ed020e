/**
 * @file Vector4.hpp
 *
 * Four-element column vector.
 */

#pragma once

#include "Vector.hpp"

namespace matrix
{

// Adds construction from four scalars to the generic vector, as Quaternion needs; element access,
// dot product and norms are inherited from the base class unchanged.
template<typename Type>
class Vector4 : public Vector<Type, 4>
{
public:
	using Matrix41 = Matrix<Type, 4, 1>;

	using Vector<Type, 4>::Vector;

	Vector4() = default;

	Vector4(const Matrix41 &other) : Vector<Type, 4>(other) {}

	Vector4(Type v0, Type v1, Type v2, Type v3)
	{
		Vector4 &v(*this);
		v(0) = v0;
		v(1) = v1;
		v(2) = v2;
		v(3) = v3;
	}
};

using Vector4f = Vector4<float>;

} // namespace matrix
