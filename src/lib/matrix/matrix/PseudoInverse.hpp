/**
 * @file PseudoInverse.hpp
 *
 * Moore-Penrose generalized inverse through a full-rank Cholesky factorization.
 */

#pragma once

#include "SquareMatrix.hpp"

namespace matrix
{

/**
 * Full-rank Cholesky factor L of a symmetric positive semi-definite A: A = L L^T with L having `rank` non-zero
 * columns. A pivot counts only when it exceeds 6 FLT_EPSILON times the largest diagonal element of A; the
 * number of counted pivots is the rank.
 */
template<typename Type, size_t M>
SquareMatrix<Type, M> fullRankCholesky(const SquareMatrix<Type, M> &A, size_t &rank)
{
	Type max_diag(0);

	for (size_t i = 0; i < M; i++) {
		if (A(i, i) > max_diag) {
			max_diag = A(i, i);
		}
	}

	const Type tol = Type(6) * Type(FLT_EPSILON) * max_diag;
	SquareMatrix<Type, M> L;
	size_t r = 0;

	for (size_t k = 0; k < M; k++) {
		// column r from row k down: A(:, k) minus the part already explained
		for (size_t i = k; i < M; i++) {
			Type sum = A(i, k);

			for (size_t j = 0; j < r; j++) {
				sum -= L(i, j) * L(k, j);
			}

			L(i, r) = sum;
		}

		if (L(k, r) > tol) {
			L(k, r) = std::sqrt(L(k, r));

			for (size_t i = k + 1; i < M; i++) {
				L(i, r) /= L(k, r);
			}

			r++;

		} else {
			// dependent column: cleared and reused for the next one
			for (size_t i = k; i < M; i++) {
				L(i, r) = Type(0);
			}
		}

		if (r == M) {
			break;
		}
	}

	rank = r;
	return L;
}

/**
 * Generalized inverse of G (M x N) into res (N x M). A rank-deficient G gives the generalized inverse of its
 * rank. Returns false with res all zero when the inner inverse cannot be formed.
 */
template<typename Type, size_t M, size_t N>
bool geninv(const Matrix<Type, M, N> &G, Matrix<Type, N, M> &res)
{
	size_t rank = 0;

	if (M <= N) {
		const SquareMatrix<Type, M> A = G * G.transpose();
		const SquareMatrix<Type, M> L = fullRankCholesky(A, rank);
		const SquareMatrix<Type, M> LtL = L.transpose() * L;
		SquareMatrix<Type, M> X;

		if (rank == 0 || !inv(LtL, X, rank)) {
			res.setZero();
			return false;
		}

		// beyond the rank L is zero, so the identity that inv leaves there does not contribute
		res = G.transpose() * (L * (X * X) * L.transpose());

	} else {
		const SquareMatrix<Type, N> A = G.transpose() * G;
		const SquareMatrix<Type, N> L = fullRankCholesky(A, rank);
		const SquareMatrix<Type, N> LtL = L.transpose() * L;
		SquareMatrix<Type, N> X;

		if (rank == 0 || !inv(LtL, X, rank)) {
			res.setZero();
			return false;
		}

		res = (L * (X * X) * L.transpose()) * G.transpose();
	}

	return true;
}

} // namespace matrix
