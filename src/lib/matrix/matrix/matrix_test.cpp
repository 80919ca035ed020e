/*
 * Covers the arithmetic, storage, setters and vector operations of the fixed-size matrix types.
 * Result types are checked at compile time, numerical results mostly against Eigen on random
 * inputs, and layout, special values and degenerate lengths against small hand-written cases. A
 * tolerance of 0 marks operations that must be exact, such as negation and copying.
 */
#include "test_helpers.hpp"

#include <cstdint>
#include <cstring>

using namespace matrix;
using namespace matrix_test;

// Operations on a vector type keep that type, so its own methods chain.
static_assert(std::is_same_v<decltype(Vector3f() + Vector3f()), Vector3f>);
static_assert(std::is_same_v<decltype(Vector3f() * 2.f), Vector3f>);
static_assert(std::is_same_v<decltype(Matrix3f() * Vector3f()), Vector3f>);
static_assert(std::is_same_v<decltype(Dcmf() * Dcmf()), Dcmf>);
// A plain Matrix operand makes the result a plain Matrix, so vector methods are not available on
// it.
static_assert(std::is_same_v<decltype(Vector3f() + Matrix<float, 3, 1>()), Matrix<float, 3, 1>>);
static_assert(std::is_same_v<decltype(Matrix<float, 2, 3>() * Matrix<float, 3, 4>()), Matrix<float, 2, 4>>);

TEST(MatrixTest, StorageIsRowMajor)
{
	// Element (r, c) is data[3 * r + c], so m(1, 0) is data[3], the 4.
	const float data[6] = {1, 2, 3, 4, 5, 6};
	const Matrix<float, 2, 3> m(data);
	EXPECT_EQ(m(0, 2), 3.f);
	EXPECT_EQ(m(1, 0), 4.f);

	float out[6] {};
	m.copyTo(out);
	EXPECT_EQ(0, std::memcmp(out, data, sizeof(data)));

	// Element (2, 1) of the transpose is m(1, 2), the last value in storage.
	const Matrix<float, 3, 2> t = m.transpose();
	EXPECT_EQ(t(2, 1), 6.f);
	EXPECT_EQ(t(0, 1), 4.f);

	// Default construction has to zero the elements, since nothing else sets them here.
	const Matrix<float, 4, 4> zero;
	EXPECT_TRUE(isEqual(zero, Matrix<float, 4, 4>(), 0.f));
	EXPECT_EQ(zero(3, 3), 0.f);
}

TEST(MatrixTest, ProductsMatchEigen)
{
	Random rnd;

	const auto a3 = rnd.matrix<3, 3>();
	const auto b3 = rnd.matrix<3, 3>();
	EXPECT_TRUE(nearEigen(a3 * b3, toEigen(a3) * toEigen(b3), 1e-6f));

	// Each element sums 24 products, so more rounding is allowed than for 3 by 3.
	const auto a24 = rnd.matrix<24, 24>();
	const auto b24 = rnd.matrix<24, 24>();
	EXPECT_TRUE(nearEigen(a24 * b24, toEigen(a24) * toEigen(b24), 1e-5f));

	// The two orders give 6 by 6 and 16 by 16, which would expose swapped dimensions.
	const auto g = rnd.matrix<6, 16>();
	const auto h = rnd.matrix<16, 6>();
	EXPECT_TRUE(nearEigen(g * h, toEigen(g) * toEigen(h), 1e-5f));
	EXPECT_TRUE(nearEigen(h * g, toEigen(h) * toEigen(g), 1e-5f));

	const Vector<float, 24> x = rnd.matrix<24, 1>();
	EXPECT_TRUE(nearEigen(a24 * x, toEigen(a24) * toEigen(x), 1e-5f));

	// The product must be complete before the target is overwritten, as later elements still need
	// the old rows. Zero tolerance ties it to the result of operator*.
	Matrix<float, 3, 3> in_place = a3;
	in_place *= b3;
	EXPECT_TRUE(nearMatrix(in_place, Matrix<float, 3, 3>(a3 * b3), 0.f));
}

TEST(MatrixTest, ElementwiseArithmeticMatchesEigen)
{
	Random rnd;
	const auto a = rnd.matrix<5, 5>();
	const auto b = rnd.matrix<5, 5>();

	EXPECT_TRUE(nearEigen(a + b, toEigen(a) + toEigen(b), 1e-7f));
	EXPECT_TRUE(nearEigen(a - b, toEigen(a) - toEigen(b), 1e-7f));
	EXPECT_TRUE(nearEigen(-a, -toEigen(a), 0.f));
	EXPECT_TRUE(nearEigen(a * 3.f, toEigen(a) * 3.f, 1e-6f));
	EXPECT_TRUE(nearEigen(3.f * a, toEigen(a) * 3.f, 1e-6f));
	EXPECT_TRUE(nearEigen(a / 4.f, toEigen(a) / 4.f, 1e-7f));
	EXPECT_TRUE(nearEigen(a.emult(b), toEigen(a).cwiseProduct(toEigen(b)), 1e-7f));

	// Adding b and removing a returns to b only up to rounding. The scaling by 2 and back that
	// follows is exact.
	Matrix<float, 5, 5> c = a;
	c += b;
	c -= a;
	EXPECT_TRUE(nearMatrix(c, b, 1e-6f));
	c *= 2.f;
	c /= 2.f;
	EXPECT_TRUE(nearMatrix(c, b, 1e-6f));
}

TEST(MatrixTest, SettersAndPredicates)
{
	Matrix<float, 3, 2> m;
	m.setAll(2.f);
	EXPECT_TRUE(m.isAllFinite());
	EXPECT_FALSE(m.isAllNan());

	m.setNaN();
	EXPECT_TRUE(m.isAllNan());
	// isAllNan would accept any NaN, so the bits are read to pin down the quiet pattern. memcpy
	// reads them without breaking the aliasing rules.
	uint32_t bits;
	std::memcpy(&bits, &m(2, 1), sizeof(bits));
	EXPECT_EQ(bits, 0x7fc00000u);

	// One ordinary element among NaNs makes both predicates false; they are not opposites of each
	// other.
	m(0, 0) = 1.f;
	EXPECT_FALSE(m.isAllNan());
	EXPECT_FALSE(m.isAllFinite());

	m.setZero();
	m(1, 1) = INFINITY;
	EXPECT_FALSE(m.isAllFinite());

	// A column vector has a single diagonal element, so its identity is (1, 0, 0).
	Vector3f v(5.f, 6.f, 7.f);
	v.setIdentity();
	EXPECT_TRUE(isEqual(v, Vector3f(1.f, 0.f, 0.f), 0.f));

	Matrix<float, 2, 3> r;
	r.setIdentity();
	EXPECT_EQ(r(0, 0), 1.f);
	EXPECT_EQ(r(1, 1), 1.f);
	EXPECT_EQ(r(1, 2), 0.f);
}

TEST(MatrixTest, SwapRowsAndSelfAssignment)
{
	const float data[6] = {1, 2, 3, 4, 5, 6};
	Matrix<float, 3, 2> m(data);
	// The rows are {1, 2}, {3, 4}, {5, 6}. After the exchange row 0 is {5, 6} and row 2 is {1, 2}.
	m.swapRows(0, 2);
	EXPECT_EQ(m(0, 0), 5.f);
	EXPECT_EQ(m(2, 1), 2.f);
	// Exchanging a row with itself must leave it intact.
	m.swapRows(1, 1);
	EXPECT_EQ(m(1, 0), 3.f);

	// Source and target are the same object here, so the assignment may not clear the target
	// before reading.
	Matrix<float, 3, 2> &alias = m;
	m = alias;
	EXPECT_EQ(m(0, 1), 6.f);
}

TEST(VectorTest, VectorOperationsMatchEigen)
{
	Random rnd;

	for (int n = 0; n < 20; n++) {
		const Vector3f a = rnd.vector3(-10.f, 10.f);
		const Vector3f b = rnd.vector3(-10.f, 10.f);
		const Eigen::Vector3f ea = toEigen(a);
		const Eigen::Vector3f eb = toEigen(b);

		// With components up to 10 a dot product can reach 300, where neighbouring floats are
		// about 3e-5 apart; hence the wider tolerance.
		EXPECT_NEAR(a.dot(b), ea.dot(eb), 1e-4f);
		EXPECT_NEAR(a.norm(), ea.norm(), 1e-5f);
		EXPECT_NEAR(a.norm_squared(), ea.squaredNorm(), 1e-4f);
		EXPECT_TRUE(nearEigen(a.cross(b), ea.cross(eb), 1e-4f));
		EXPECT_TRUE(nearEigen(a.unit(), ea.normalized(), 1e-6f));
		EXPECT_TRUE(nearEigen(a.normalized(), ea.normalized(), 1e-6f));

		Vector3f c = a;
		c.normalize();
		EXPECT_TRUE(nearEigen(c, ea.normalized(), 1e-6f));
	}

	// chained methods on results
	const Vector3f a(1.f, 2.f, 2.f);
	// a + a is (2, 4, 4), whose length is the root of 36.
	EXPECT_FLOAT_EQ((a + a).norm(), 6.f);
	EXPECT_FLOAT_EQ((Matrix3f(eye<float, 3>()) * a).norm(), 3.f);
}

TEST(VectorTest, DegenerateLengths)
{
	const Vector3f zero;
	// unit() and normalize() do not guard against length zero, so a caller that may pass a zero
	// vector needs unit_or_zero().
	EXPECT_FALSE(zero.unit().isAllFinite());

	Vector3f z = zero;
	z.normalize();
	EXPECT_FALSE(z.isAllFinite());

	EXPECT_TRUE(isEqual(zero.unit_or_zero(), zero, 0.f));
	// The length 1e-4 is under the first threshold and yields zero, but over the second and yields
	// a unit vector.
	const Vector3f tiny(1e-4f, 0.f, 0.f);
	EXPECT_TRUE(isEqual(tiny.unit_or_zero(1e-3f), zero, 0.f));
	EXPECT_TRUE(isEqual(tiny.unit_or_zero(1e-5f), Vector3f(1.f, 0.f, 0.f), 1e-6f));

	// A NaN length counts as too short, so the NaN does not reach the result.
	const Vector3f nan_vec(NAN, 0.f, 0.f);
	EXPECT_TRUE(isEqual(nan_vec.unit_or_zero(), zero, 0.f));
}

TEST(VectorTest, ConstructionForms)
{
	const Vector3f v3(1.f, 2.f, 3.f);
	// Keeps the first two components and drops the third.
	const Vector2f v2(v3);
	EXPECT_EQ(v2(0), 1.f);
	EXPECT_EQ(v2(1), 2.f);

	const float data[3] = {4.f, 5.f, 6.f};
	const Vector3f from_array(data);
	EXPECT_EQ(from_array(2), 6.f);

	const Vector4f v4(1.f, 2.f, 3.f, 4.f);
	EXPECT_EQ(v4(3), 4.f);

	Vector3<bool> flags;
	EXPECT_FALSE(flags(0) || flags(1) || flags(2));

	const Vector3d geo(47.0, 8.0, 400.0);
	EXPECT_DOUBLE_EQ(geo.norm(), std::sqrt(47.0 * 47.0 + 64.0 + 160000.0));
}

TEST(SquareMatrixTest, DiagonalAndTrace)
{
	const Vector3f d(1.f, 2.f, 3.f);
	const SquareMatrix<float, 3> m = diag(d);
	EXPECT_FLOAT_EQ(m.trace(), 6.f);
	EXPECT_TRUE(isEqual(m.diag(), d, 0.f));
	EXPECT_EQ(m(0, 1), 0.f);
	// A default Dcmf is the identity, whereas a default plain matrix is zero.
	EXPECT_TRUE(isEqual(Matrix<float, 3, 3>(eye<float, 3>()), Matrix<float, 3, 3>(Dcmf()), 0.f));
}
