/**
 * @file Vector2.hpp
 *
 * Two-element column vector.
 */

#pragma once

#include "Vector.hpp"

namespace matrix
{

template<typename Type>
class Vector2 : public Vector<Type, 2>
{
public:
	using Matrix21 = Matrix<Type, 2, 1>;
	using Matrix31 = Matrix<Type, 3, 1>;

	using Vector<Type, 2>::Vector;

	Vector2() = default;

	Vector2(const Matrix21 &other) : Vector<Type, 2>(other) {}

	Vector2(Type x, Type y)
	{
		Vector2 &v(*this);
		v(0) = x;
		v(1) = y;
	}

	/** The first two elements of a 3-vector. */
	explicit Vector2(const Matrix31 &other)
	{
		Vector2 &v(*this);
		v(0) = other(0, 0);
		v(1) = other(1, 0);
	}

};

using Vector2f = Vector2<float>;
using Vector2d = Vector2<double>;

} // namespace matrix
