/**
 * @file test_helpers.hpp
 *
 * Comparison with Eigen and random inputs for the matrix library tests.
 */

#pragma once

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <random>

#include <matrix/math.hpp>

namespace matrix_test
{

template<typename Type, size_t M, size_t N>
using EigenMatrix = Eigen::Matrix<Type, int(M), int(N), (N == 1) ? Eigen::ColMajor : Eigen::RowMajor>;

template<typename Type, size_t M, size_t N>
EigenMatrix<Type, M, N> toEigen(const matrix::Matrix<Type, M, N> &m)
{
	EigenMatrix<Type, M, N> e;

	for (size_t i = 0; i < M; i++) {
		for (size_t j = 0; j < N; j++) {
			e(i, j) = m(i, j);
		}
	}

	return e;
}

template<typename Type, size_t M, size_t N, typename Derived>
::testing::AssertionResult nearEigen(const matrix::Matrix<Type, M, N> &m, const Eigen::MatrixBase<Derived> &e,
				     Type tol)
{
	if (e.rows() != int(M) || e.cols() != int(N)) {
		return ::testing::AssertionFailure() << "shape differs";
	}

	for (size_t i = 0; i < M; i++) {
		for (size_t j = 0; j < N; j++) {
			if (!(std::fabs(m(i, j) - e(i, j)) <= tol)) {
				return ::testing::AssertionFailure() << "element (" << i << ", " << j << "): " << m(i, j)
				       << " vs Eigen " << e(i, j);
			}
		}
	}

	return ::testing::AssertionSuccess();
}

template<typename Type, size_t M, size_t N>
::testing::AssertionResult nearMatrix(const matrix::Matrix<Type, M, N> &a, const matrix::Matrix<Type, M, N> &b,
				      Type tol)
{
	for (size_t i = 0; i < M; i++) {
		for (size_t j = 0; j < N; j++) {
			if (!(std::fabs(a(i, j) - b(i, j)) <= tol)) {
				return ::testing::AssertionFailure() << "element (" << i << ", " << j << "): " << a(i, j)
				       << " vs " << b(i, j);
			}
		}
	}

	return ::testing::AssertionSuccess();
}

class Random
{
public:
	explicit Random(unsigned seed = 12345) : _gen(seed) {}

	float uniform(float low = -1.f, float high = 1.f)
	{
		return std::uniform_real_distribution<float>(low, high)(_gen);
	}

	template<size_t M, size_t N>
	matrix::Matrix<float, M, N> matrix(float low = -1.f, float high = 1.f)
	{
		matrix::Matrix<float, M, N> m;

		for (size_t i = 0; i < M; i++) {
			for (size_t j = 0; j < N; j++) {
				m(i, j) = uniform(low, high);
			}
		}

		return m;
	}

	matrix::Vector3f vector3(float low = -1.f, float high = 1.f)
	{
		return matrix<3, 1>(low, high);
	}

	matrix::Quatf unitQuaternion()
	{
		matrix::Quatf q(uniform(), uniform(), uniform(), uniform());
		q.normalize();
		return q;
	}

private:
	std::mt19937 _gen;
};

inline Eigen::Quaternionf toEigen(const matrix::Quatf &q)
{
	return Eigen::Quaternionf(q(0), q(1), q(2), q(3));
}

} // namespace matrix_test
