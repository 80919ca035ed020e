/**
 * @file Vector.hpp
 *
 * Column vector of M elements.
 */

#pragma once

#include "Matrix.hpp"

namespace matrix
{

template<typename Type, size_t M>
class Vector : public Matrix<Type, M, 1>
{
public:
	using MatrixM1 = Matrix<Type, M, 1>;

	Vector() = default;

	Vector(const MatrixM1 &other) : MatrixM1(other) {}

	explicit Vector(const Type data_[M]) : MatrixM1(data_) {}

	template<typename MatrixT, size_t P, size_t Q>
	Vector(const SliceT<MatrixT, Type, M, 1, P, Q> &slice_in) : MatrixM1(slice_in) {}

	inline const Type &operator()(size_t i) const { return MatrixM1::operator()(i, 0); }
	inline Type &operator()(size_t i) { return MatrixM1::operator()(i, 0); }

	using MatrixM1::operator();

	Type dot(const MatrixM1 &b) const
	{
		const Vector &a(*this);
		Type r(0);

		MATRIX_UNROLL
		for (size_t i = 0; i < M; i++) {
			r += a(i) * b(i, 0);
		}

		return r;
	}

	Type norm_squared() const
	{
		return dot(*this);
	}

	/** Square root of the dot product with itself. */
	Type norm() const
	{
		return std::sqrt(norm_squared());
	}

	/** Scales to unit length in place; a zero vector becomes non-finite. */
	void normalize()
	{
		(*this) *= Type(1) / norm();
	}

	/** The vector scaled to unit length; a zero vector gives non-finite elements. */
	Vector unit() const
	{
		return (*this) * (Type(1) / norm());
	}

	Vector normalized() const
	{
		return unit();
	}

	/** unit() when the length exceeds eps, otherwise the zero vector. */
	Vector unit_or_zero(const Type eps = Type(1e-5)) const
	{
		const Type len = norm();

		if (len > eps) {
			return (*this) * (Type(1) / len);
		}

		return Vector();
	}

};

} // namespace matrix
