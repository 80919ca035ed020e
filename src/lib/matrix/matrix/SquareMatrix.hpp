/**
 * @file SquareMatrix.hpp
 *
 * Square matrix with identity, diagonal access and the LU inverse.
 */

#pragma once

#include "Matrix.hpp"
#include "Vector.hpp"

namespace matrix
{

template<typename Type, size_t M>
class SquareMatrix : public Matrix<Type, M, M>
{
public:
	using MatrixMM = Matrix<Type, M, M>;

	using Matrix<Type, M, M>::Matrix;

	SquareMatrix() = default;

	SquareMatrix(const MatrixMM &other) : MatrixMM(other) {}

	Vector<Type, M> diag() const
	{
		Vector<Type, M> res;

		for (size_t i = 0; i < M; i++) {
			res(i) = (*this)(i, i);
		}

		return res;
	}

	Type trace() const
	{
		Type res(0);

		for (size_t i = 0; i < M; i++) {
			res += (*this)(i, i);
		}

		return res;
	}
};

template<typename Type, size_t M>
SquareMatrix<Type, M> eye()
{
	SquareMatrix<Type, M> res;
	res.setIdentity();
	return res;
}

/** Square matrix with d on its diagonal. */
template<typename Type, size_t M>
SquareMatrix<Type, M> diag(const Vector<Type, M> &d)
{
	SquareMatrix<Type, M> res;

	for (size_t i = 0; i < M; i++) {
		res(i, i) = d(i);
	}

	return res;
}

/**
 * Inverse of the leading rank x rank block of A by LU decomposition. Rows are exchanged only when a pivot is
 * below FLT_EPSILON, with the first usable row below it. Returns false, leaving result untouched, when no usable
 * pivot exists or the inverse is not finite.
 */
template<typename Type, size_t M>
bool inv(const SquareMatrix<Type, M> &A, SquareMatrix<Type, M> &result, size_t rank = M)
{
	const Type eps = Type(FLT_EPSILON);
	SquareMatrix<Type, M> L;
	L.setIdentity();
	SquareMatrix<Type, M> U = A;
	SquareMatrix<Type, M> P;
	P.setIdentity();

	for (size_t n = 0; n < rank; n++) {
		if (std::fabs(U(n, n)) < eps) {
			size_t i = n + 1;

			while (i < rank && !(std::fabs(U(i, n)) > eps)) {
				i++;
			}

			if (i >= rank) {
				return false;
			}

			U.swapRows(i, n);
			P.swapRows(i, n);
			L.swapRows(i, n);
			L.swapCols(i, n);

			if (std::fabs(U(n, n)) < eps) {
				return false;
			}
		}

		for (size_t i = n + 1; i < rank; i++) {
			L(i, n) = U(i, n) / U(n, n);

			for (size_t k = n; k < rank; k++) {
				U(i, k) -= L(i, n) * U(n, k);
			}
		}
	}

	// forward substitution with the unit lower triangle
	for (size_t k = 0; k < rank; k++) {
		for (size_t i = 0; i < rank; i++) {
			for (size_t j = 0; j < i; j++) {
				P(i, k) -= L(i, j) * P(j, k);
			}
		}
	}

	// back substitution
	for (size_t k = 0; k < rank; k++) {
		for (size_t i = rank; i-- > 0;) {
			for (size_t j = i + 1; j < rank; j++) {
				P(i, k) -= U(i, j) * P(j, k);
			}

			P(i, k) /= U(i, i);
		}
	}

	for (size_t i = 0; i < rank; i++) {
		for (size_t j = 0; j < rank; j++) {
			if (!std::isfinite(P(i, j))) {
				return false;
			}
		}
	}

	result = P;
	return true;
}

using Matrix3f = SquareMatrix<float, 3>;
using Matrix3d = SquareMatrix<double, 3>;

} // namespace matrix
