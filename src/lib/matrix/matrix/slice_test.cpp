/*
 * Checks that a slice is a view: writing through it changes the parent matrix, and nothing outside
 * the block. Converting a slice to a matrix or vector gives an independent copy, and overlapping
 * blocks must behave as if the source had been copied first.
 */
#include "test_helpers.hpp"

using namespace matrix;
using namespace matrix_test;

TEST(SliceTest, ReadAndWriteBlocks)
{
	Random rnd;
	Matrix<float, 24, 24> P = rnd.matrix<24, 24>();
	// Keeps the values from before the writes below, to show that elements outside a block are
	// unchanged.
	const EigenMatrix<float, 24, 24> E = toEigen(P);

	const Matrix<float, 3, 3> block = P.slice<3, 3>(6, 9);
	EXPECT_TRUE(nearEigen(block, E.block<3, 3>(6, 9), 0.f));

	const Matrix3f R = rnd.matrix<3, 3>();
	// Covers rows and columns 21 to 23, the last position that fits; (20, 20) is its diagonal
	// neighbour outside.
	P.slice<3, 3>(21, 21) = R;
	EXPECT_EQ(P(23, 23), R(2, 2));
	EXPECT_EQ(P(20, 20), E(20, 20));

	P.slice<3, 3>(21, 21) += R;
	EXPECT_FLOAT_EQ(P(21, 22), 2.f * R(0, 1));

	P.slice<3, 3>(21, 21) -= R;
	EXPECT_FLOAT_EQ(P(21, 22), R(0, 1));

	P.slice<2, 2>(0, 0) *= 0.f;
	EXPECT_EQ(P(1, 1), 0.f);
	EXPECT_EQ(P(2, 2), E(2, 2));

	// row, column and nested slices
	const Matrix<float, 1, 24> row = P.row(5);
	EXPECT_EQ(row(0, 7), P(5, 7));
	const Vector<float, 24> column = P.col(4);
	EXPECT_EQ(column(10), P(10, 4));
	// Nested offsets add up: 8 + 1 + 1 = 10.
	EXPECT_EQ((P.slice<4, 4>(8, 8).slice<2, 2>(1, 1)(1, 1)), P(10, 10));
}

TEST(SliceTest, OverlappingAssignmentCopiesFirst)
{
	Vector<float, 6> v;

	for (size_t i = 0; i < 6; i++) {
		v(i) = float(i);
	}

	// shifting by one inside the same vector must not smear the first element
	v.slice<5, 1>(1, 0) = v.slice<5, 1>(0, 0);

	// The result is 0, 0, 1, 2, 3, 4; an element-by-element forward copy would give zeros
	// throughout.
	for (size_t i = 1; i < 6; i++) {
		EXPECT_EQ(v(i), float(i - 1));
	}

	Vector<float, 6> w;
	w.slice<3, 1>(3, 0) = v.slice<3, 1>(0, 0);
	EXPECT_EQ(w(5), 1.f);
	EXPECT_EQ(w(2), 0.f);
}

TEST(SliceTest, HorizontalPartOfVector3)
{
	Vector3f v(3.f, 4.f, 12.f);
	// The 12 is left out, so the length is that of (3, 4).
	EXPECT_FLOAT_EQ(v.xy().norm(), 5.f);
	EXPECT_FLOAT_EQ(v.xy().norm_squared(), 25.f);

	const Vector2f h = v.xy();
	EXPECT_EQ(h(1), 4.f);

	v.xy() = Vector2f(1.f, 2.f);
	v.xy() += Vector2f(1.f, 1.f);
	EXPECT_TRUE(isEqual(v, Vector3f(2.f, 3.f, 12.f), 0.f));

	const Vector3f c(1.f, 2.f, 3.f);
	EXPECT_EQ(c.xy()(1), 2.f);
	// The vector is a temporary, so its slice must be copied within this statement.
	const Vector3f from_slice = Vector<float, 6>().slice<3, 1>(0, 0);
	EXPECT_TRUE(from_slice.isAllFinite());
}
