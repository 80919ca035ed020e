/**
 * @file Slice.hpp
 *
 * View of a P x Q block of an M x N matrix, starting at row _x0 and column _y0.
 */

#pragma once

#include <cassert>

#include "Matrix.hpp"

namespace matrix
{

// Reads and writes go straight to the viewed matrix: the two-index operators add the block offset
// and forward to the matrix behind the pointer, and one-index access, arithmetic and norms build
// on them. The view owns nothing, so the matrix must outlive it. Assignment writes elements and
// never rebinds the view; a Matrix source is copied directly, a slice source through a temporary.
template<typename MatrixT, typename Type, size_t P, size_t Q, size_t M, size_t N>
class SliceT
{
public:
	static_assert(P <= M, "slice rows exceed the matrix");
	static_assert(Q <= N, "slice columns exceed the matrix");

	SliceT(size_t x0, size_t y0, MatrixT *data) :
		_x0(x0),
		_y0(y0),
		_data(data)
	{
		// Checked only in builds with asserts enabled. A 2 x 1 block of a 3 x 1 matrix may start
		// at row 0 or 1.
		assert(_x0 + P <= M);
		assert(_y0 + Q <= N);
	}

	// Copy construction gives a second view of the same block, unlike copy assignment, which
	// copies elements.
	SliceT(const SliceT &other) = default;

	const Type &operator()(size_t i, size_t j) const
	{
		return (*_data)(_x0 + i, _y0 + j);
	}

	Type &operator()(size_t i, size_t j)
	{
		return (*_data)(_x0 + i, _y0 + j);
	}

	/** Element access of a one-column or one-row slice. */
	const Type &operator()(size_t i) const
	{
		static_assert(P == 1 || Q == 1, "element access by one index needs a vector slice");
		return (Q == 1) ? (*this)(i, 0) : (*this)(0, i);
	}

	Type &operator()(size_t i)
	{
		static_assert(P == 1 || Q == 1, "element access by one index needs a vector slice");
		return (Q == 1) ? (*this)(i, 0) : (*this)(0, i);
	}

	SliceT &operator=(const Matrix<Type, P, Q> &other)
	{
		MATRIX_UNROLL
		for (size_t i = 0; i < P; i++) {
			MATRIX_UNROLL
			for (size_t j = 0; j < Q; j++) {
				(*this)(i, j) = other(i, j);
			}
		}

		return *this;
	}

	// The template overload below cannot serve as copy assignment. Without this operator the
	// implicit one would copy the pointer and offsets instead of the elements.
	SliceT &operator=(const SliceT &other)
	{
		if (this != &other) {
			assignFrom(other);
		}

		return *this;
	}

	template<typename MatrixT2, size_t M2, size_t N2>
	SliceT &operator=(const SliceT<MatrixT2, Type, P, Q, M2, N2> &other)
	{
		assignFrom(other);
		return *this;
	}

	SliceT &operator+=(const Matrix<Type, P, Q> &other)
	{
		MATRIX_UNROLL
		for (size_t i = 0; i < P; i++) {
			MATRIX_UNROLL
			for (size_t j = 0; j < Q; j++) {
				(*this)(i, j) += other(i, j);
			}
		}

		return *this;
	}

	SliceT &operator-=(const Matrix<Type, P, Q> &other)
	{
		MATRIX_UNROLL
		for (size_t i = 0; i < P; i++) {
			MATRIX_UNROLL
			for (size_t j = 0; j < Q; j++) {
				(*this)(i, j) -= other(i, j);
			}
		}

		return *this;
	}

	SliceT &operator*=(const Type scalar)
	{
		MATRIX_UNROLL
		for (size_t i = 0; i < P; i++) {
			MATRIX_UNROLL
			for (size_t j = 0; j < Q; j++) {
				(*this)(i, j) *= scalar;
			}
		}

		return *this;
	}

	Type norm_squared() const
	{
		Type accum(0);

		MATRIX_UNROLL
		for (size_t i = 0; i < P; i++) {
			MATRIX_UNROLL
			for (size_t j = 0; j < Q; j++) {
				accum += (*this)(i, j) * (*this)(i, j);
			}
		}

		return accum;
	}

	Type norm() const
	{
		return std::sqrt(norm_squared());
	}

	Matrix<Type, Q, P> transpose() const
	{
		// Transposes a copy, so the result no longer refers to the viewed matrix.
		return Matrix<Type, P, Q>(*this).transpose();
	}

	template<size_t R, size_t S>
	const SliceT<const MatrixT, Type, R, S, M, N> slice(size_t x0, size_t y0) const
	{
		return SliceT<const MatrixT, Type, R, S, M, N>(_x0 + x0, _y0 + y0, _data);
	}

	template<size_t R, size_t S>
	SliceT<MatrixT, Type, R, S, M, N> slice(size_t x0, size_t y0)
	{
		// Offsets add up and the new view points at the original matrix: slicing at row 1 a block
		// that starts at row 2 gives row 3.
		return SliceT<MatrixT, Type, R, S, M, N>(_x0 + x0, _y0 + y0, _data);
	}

private:
	template<typename Other>
	void assignFrom(const Other &other)
	{
		// A copy first: the two views may overlap in the same matrix.
		const Matrix<Type, P, Q> tmp(other);
		*this = tmp;
	}

	size_t _x0;
	size_t _y0;
	MatrixT *_data;
};

} // namespace matrix
