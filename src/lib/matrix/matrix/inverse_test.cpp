/*
 * Checks matrix inversion against Eigen, and its behaviour on zero pivots, on inputs it must
 * refuse and on a limited rank. The success flag and the output are tested together: a refused
 * input has to leave the caller's matrix as it was. Random inputs get a heavy diagonal, so that
 * the comparison with Eigen can use a tight tolerance.
 */
#include "test_helpers.hpp"

using namespace matrix;
using namespace matrix_test;

namespace
{

// Random diagonally dominant matrix: well conditioned, with entries of both signs.
template<size_t M>
SquareMatrix<float, M> wellConditioned(Random &rnd)
{
	SquareMatrix<float, M> A = rnd.matrix<M, M>();

	// A row has M - 1 entries off the diagonal, so the shift grows with M to keep outweighing
	// them.
	for (size_t i = 0; i < M; i++) {
		A(i, i) += float(M);
	}

	return A;
}

// A failed ASSERT returns from this helper only, so the caller goes on with its other sizes. The
// product A * A_inv is checked as well, which does not rely on Eigen.
template<size_t M>
void checkAgainstEigen(Random &rnd, float tol)
{
	const SquareMatrix<float, M> A = wellConditioned<M>(rnd);
	SquareMatrix<float, M> A_inv;
	ASSERT_TRUE(inv(A, A_inv)) << "size " << M;
	EXPECT_TRUE(nearEigen(A_inv, toEigen(A).inverse(), tol)) << "size " << M;

	SquareMatrix<float, M> I;
	I.setIdentity();
	EXPECT_TRUE(nearMatrix(Matrix<float, M, M>(A * A_inv), Matrix<float, M, M>(I), tol)) << "size " << M;
}

} // namespace

TEST(InverseTest, MatchesEigenForSystemSizes)
{
	Random rnd;
	checkAgainstEigen<2>(rnd, 1e-6f);
	checkAgainstEigen<3>(rnd, 1e-6f);
	checkAgainstEigen<4>(rnd, 1e-6f);
	checkAgainstEigen<5>(rnd, 1e-6f);
	checkAgainstEigen<6>(rnd, 1e-6f);
	checkAgainstEigen<9>(rnd, 1e-6f);
	checkAgainstEigen<16>(rnd, 1e-6f);
	checkAgainstEigen<24>(rnd, 1e-6f);
}

TEST(InverseTest, ZeroPivotIsExchanged)
{
	// This matrix is its own inverse. Elimination without a row exchange would divide by the
	// leading 0.
	const float data[4] = {0.f, 1.f, 1.f, 0.f};
	const SquareMatrix<float, 2> A(data);
	SquareMatrix<float, 2> A_inv;
	ASSERT_TRUE(inv(A, A_inv));
	EXPECT_TRUE(nearMatrix(Matrix<float, 2, 2>(A_inv), Matrix<float, 2, 2>(A), 0.f));

	// a zero leading pivot in a larger matrix, against Eigen
	const float data3[9] = {0.f, 2.f, 1.f, 3.f, 0.f, 4.f, 1.f, 5.f, 0.f};
	const SquareMatrix<float, 3> B(data3);
	SquareMatrix<float, 3> B_inv;
	// The determinant is 23, so only the order of the rows stands in the way.
	ASSERT_TRUE(inv(B, B_inv));
	EXPECT_TRUE(nearEigen(B_inv, toEigen(B).inverse(), 1e-6f));
}

TEST(InverseTest, FailureLeavesResultUntouched)
{
	struct Case {
		const char *name;
		float data[9];
	};

	// In the first case row 1 is twice row 0. The pivot 1e-7 is below the float epsilon of about
	// 1.19e-7, so that matrix is refused although an inverse exists. In the last case element (0,
	// 2) of the inverse would be 1e60, beyond the float range.
	const Case cases[] = {
		{"singular rows", {1.f, 2.f, 3.f, 2.f, 4.f, 6.f, 1.f, 0.f, 1.f}},
		{"zero column", {0.f, 1.f, 2.f, 0.f, 3.f, 4.f, 0.f, 5.f, 6.f}},
		{"zero matrix", {0.f, 0.f, 0.f, 0.f, 0.f, 0.f, 0.f, 0.f, 0.f}},
		{"NaN element", {1.f, 0.f, 0.f, 0.f, NAN, 0.f, 0.f, 0.f, 1.f}},
		{"pivot below epsilon", {1e-7f, 0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f}},
		{"overflowing inverse", {1.f, 1e30f, 0.f, 0.f, 1.f, 1e30f, 0.f, 0.f, 1.f}},
	};

	// A marker value no failed inversion would leave by chance, compared with zero tolerance.
	SquareMatrix<float, 3> untouched;
	untouched.setAll(42.f);

	for (const Case &c : cases) {
		SquareMatrix<float, 3> result = untouched;
		const SquareMatrix<float, 3> A(c.data);
		EXPECT_FALSE(inv(A, result)) << c.name;
		EXPECT_TRUE(isEqual(result, untouched, 0.f)) << c.name;
	}
}

TEST(InverseTest, RankLimitsToLeadingBlock)
{
	Random rnd;
	SquareMatrix<float, 5> A = wellConditioned<5>(rnd);
	// trailing rows and columns are junk outside the used block
	A(4, 4) = 0.f;
	// A NaN spreads through arithmetic, so any use of this element in the leading block would show
	// in the result.
	A(3, 4) = NAN;

	SquareMatrix<float, 5> A_inv;
	ASSERT_TRUE(inv(A, A_inv, 3));

	const SquareMatrix<float, 3> lead = A.slice<3, 3>(0, 0);
	EXPECT_TRUE(nearEigen(Matrix<float, 3, 3>(A_inv.slice<3, 3>(0, 0)), toEigen(lead).inverse(), 1e-6f));
	// the unused part stays the identity
	EXPECT_EQ(A_inv(4, 4), 1.f);
	EXPECT_EQ(A_inv(3, 4), 0.f);
}
