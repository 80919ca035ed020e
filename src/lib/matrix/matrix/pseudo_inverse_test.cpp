/*
 * Compares the float pseudo-inverse with one that Eigen computes in double precision, for wide,
 * tall and square inputs and for inputs of reduced rank. A zero or NaN matrix must be reported as
 * a failure and give a zero result. The rank-revealing Cholesky factorisation is tested on its
 * own, by multiplying the factor back and by comparison with Eigen at full rank.
 */
#include "test_helpers.hpp"

#include <Eigen/SVD>

using namespace matrix;
using namespace matrix_test;

namespace
{

template<size_t M, size_t N>
EigenMatrix<double, N, M> eigenPinv(const Matrix<float, M, N> &G)
{
	Eigen::Matrix<double, int(M), int(N)> g = toEigen(G).template cast<double>();
	// float inputs: combinations of rows are dependent only to float precision
	Eigen::CompleteOrthogonalDecomposition<Eigen::Matrix<double, int(M), int(N)>> cod;
	// The threshold is relative to the largest pivot. The default for double would take float
	// rounding in dependent rows for additional rank. It has to be set before compute(), which
	// determines the rank.
	cod.setThreshold(1e-5);
	cod.compute(g);
	return cod.pseudoInverse();
}

// For an M by N input the result is N by M. The element-wise comparison comes first; the check of
// G pinv G is ten times looser, as it passes through two more products.
template<size_t M, size_t N>
void checkAgainstEigen(const Matrix<float, M, N> &G, float tol)
{
	Matrix<float, N, M> pinv;
	ASSERT_TRUE(geninv(G, pinv));
	const EigenMatrix<double, N, M> expected = eigenPinv(G);

	for (size_t i = 0; i < N; i++) {
		for (size_t j = 0; j < M; j++) {
			EXPECT_NEAR(pinv(i, j), expected(i, j), tol) << i << ", " << j;
		}
	}

	// Moore-Penrose: G pinv G = G
	EXPECT_TRUE(nearMatrix(Matrix<float, M, N>(G * pinv * G), G, 10.f * tol));
}

} // namespace

TEST(PseudoInverseTest, FullRankMatchesEigen)
{
	Random rnd;
	checkAgainstEigen<6, 16>(rnd.matrix<6, 16>(), 1e-4f);
	checkAgainstEigen<16, 6>(rnd.matrix<16, 6>(), 1e-4f);
	checkAgainstEigen<3, 3>(rnd.matrix<3, 3>(0.5f, 2.f), 1e-3f);
}

TEST(PseudoInverseTest, RankDeficientMatchesEigen)
{
	Random rnd;
	// rank 4: the last two rows repeat combinations of the others
	Matrix<float, 6, 16> G = rnd.matrix<6, 16>();

	// Row 4 becomes row 0 plus twice row 1, and row 5 becomes row 2 minus row 3, so only four rows
	// are independent.
	for (size_t j = 0; j < 16; j++) {
		G(4, j) = G(0, j) + 2.f * G(1, j);
		G(5, j) = G(2, j) - G(3, j);
	}

	checkAgainstEigen(G, 1e-4f);

	// a quad's effectiveness: only roll, pitch, yaw and thrust rows are non-zero
	Matrix<float, 6, 16> quad;
	// The three sign patterns are orthogonal to one another and each sums to zero, so together
	// with the constant row 5 they give rank 4. Rows 3 and 4 and columns 4 to 15 stay zero.
	const float roll[4] = {-0.7f, 0.7f, 0.7f, -0.7f};
	const float pitch[4] = {0.7f, -0.7f, 0.7f, -0.7f};
	const float yaw[4] = {0.05f, 0.05f, -0.05f, -0.05f};

	for (size_t j = 0; j < 4; j++) {
		quad(0, j) = roll[j];
		quad(1, j) = pitch[j];
		quad(2, j) = yaw[j];
		quad(5, j) = -1.f;
	}

	checkAgainstEigen(quad, 1e-4f);
}

TEST(PseudoInverseTest, ZeroMatrixFailsWithZeroResult)
{
	Matrix<float, 16, 6> pinv;
	// Filled with a non-zero value so that the check proves the failure path writes zeros; inv()
	// instead leaves its output alone.
	pinv.setAll(3.f);
	EXPECT_FALSE(geninv(Matrix<float, 6, 16>(), pinv));
	EXPECT_TRUE(isEqual(pinv, Matrix<float, 16, 6>(), 0.f));

	Matrix<float, 6, 16> nan_matrix;
	nan_matrix.setNaN();
	EXPECT_FALSE(geninv(nan_matrix, pinv));
	EXPECT_TRUE(isEqual(pinv, Matrix<float, 16, 6>(), 0.f));
}

TEST(PseudoInverseTest, CholeskyRank)
{
	// rank 3 in five dimensions
	const float data[15] = {1.f, 0.f, 0.f, 0.5f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.5f, 0.f, 0.f, 1.f, 0.5f, 0.5f};
	// The first three columns of B are the identity, so B has rank 3, and so has the 5 by 5
	// product of its transpose with B.
	const Matrix<float, 3, 5> B(data);
	const SquareMatrix<float, 5> A = B.transpose() * B;
	size_t rank = 0;
	const SquareMatrix<float, 5> L = fullRankCholesky(A, rank);
	EXPECT_EQ(rank, 3u);
	EXPECT_TRUE(nearMatrix(Matrix<float, 5, 5>(L * L.transpose()), Matrix<float, 5, 5>(A), 1e-6f));

	// full rank: the ordinary Cholesky factor, against Eigen
	Random rnd;
	const Matrix<float, 4, 8> C = rnd.matrix<4, 8>();
	// Four independent rows make this product positive definite. Its Cholesky factor with a
	// positive diagonal is unique, so it can be compared element by element.
	const SquareMatrix<float, 4> D = C * C.transpose();
	const SquareMatrix<float, 4> LD = fullRankCholesky(D, rank);
	EXPECT_EQ(rank, 4u);
	const Eigen::Matrix4f eigen_l = toEigen(D).llt().matrixL();
	EXPECT_TRUE(nearEigen(LD, eigen_l, 1e-5f));
}
