/*
 * Checks the attitude types against Eigen as an independent reference, and against each other by
 * converting there and back. Random rotations cover the general case, while fixed inputs hit the
 * places where formulas change branch or lose precision: 180 degree turns, pitch at the poles,
 * tiny angles, opposite vectors, zero and NaN. A tolerance of zero marks results that must agree
 * exactly. Rotations from different sources are compared through sameRotation where the sign of
 * the quaternion may differ.
 */
#include "test_helpers.hpp"

using namespace matrix;
using namespace matrix_test;

namespace
{

constexpr float kPi = 3.14159265358979f;

// Eigen's 3-2-1 rotation from Euler angles: Rz(yaw) Ry(pitch) Rx(roll).
Eigen::Matrix3f eigenEuler321(float roll, float pitch, float yaw)
{
	// The rightmost factor acts first on a vector, so roll is applied before pitch and yaw.
	return (Eigen::AngleAxisf(yaw, Eigen::Vector3f::UnitZ()) * Eigen::AngleAxisf(pitch, Eigen::Vector3f::UnitY())
		* Eigen::AngleAxisf(roll, Eigen::Vector3f::UnitX())).toRotationMatrix();
}

::testing::AssertionResult sameRotation(const Quatf &a, const Quatf &b, float tol)
{
	// q and -q are the same rotation
	const float d = std::fabs(a.dot(b));

	// For unit quaternions the dot product is the cosine of half the angle between the rotations,
	// so 1 - d is about angle^2 / 8: a tolerance of 1e-6 accepts roughly 0.003 rad. A NaN fails
	// the comparison and is reported as a failure.
	if (std::fabs(d - 1.f) <= tol) {
		return ::testing::AssertionSuccess();
	}

	return ::testing::AssertionFailure() << "|a . b| = " << d;
}

} // namespace

TEST(QuaternionTest, ElementOrderAndIdentity)
{
	const Quatf q;
	EXPECT_TRUE(isEqual(q, Quatf(1.f, 0.f, 0.f, 0.f), 0.f));

	const Quatf p(0.5f, -0.5f, 0.5f, -0.5f);
	EXPECT_EQ(p(0), 0.5f);
	EXPECT_EQ(p(3), -0.5f);
	EXPECT_TRUE(isEqual(p.imag(), Vector3f(-0.5f, 0.5f, -0.5f), 0.f));
}

TEST(QuaternionTest, HamiltonProductAndRotationMatchEigen)
{
	Random rnd;

	for (int n = 0; n < 50; n++) {
		const Quatf q = rnd.unitQuaternion();
		const Quatf p = rnd.unitQuaternion();
		const Vector3f v = rnd.vector3(-5.f, 5.f);

		const Eigen::Quaternionf eqp = toEigen(q) * toEigen(p);
		// Eigen's result is rebuilt through its named accessors because Eigen stores the
		// coefficients as x, y, z, w, with the scalar last.
		EXPECT_TRUE(nearMatrix(q * p, Quatf(eqp.w(), eqp.x(), eqp.y(), eqp.z()), 1e-6f));

		Quatf r = q;
		r *= p;
		// Exact, because the compound operator is defined by the same product.
		EXPECT_TRUE(nearMatrix(r, q * p, 0.f));

		EXPECT_TRUE(nearEigen(q.rotateVector(v), toEigen(q) * toEigen(v), 1e-5f));
		EXPECT_TRUE(nearEigen(q.rotateVectorInverse(v), toEigen(q).inverse() * toEigen(v), 1e-5f));
		EXPECT_TRUE(nearEigen(Dcmf(q), toEigen(q).toRotationMatrix(), 1e-6f));
		EXPECT_TRUE(nearMatrix(Dcmf(q) * v, q.rotateVector(v), 1e-5f));
		EXPECT_TRUE(nearEigen(q.dcm_z(), toEigen(q).toRotationMatrix().col(2), 1e-6f));

		// the rotation does not depend on the scale of the quaternion
		EXPECT_TRUE(nearMatrix((q * 2.f).rotateVector(v), q.rotateVector(v), 1e-5f));
		EXPECT_TRUE(nearMatrix((q * 0.1f).rotateVectorInverse(v), q.rotateVectorInverse(v), 1e-5f));
	}
}

TEST(QuaternionTest, InverseOfNonUnitAndZero)
{
	// The squared length is 4 + 1 + 0.25 + 9 = 14.25, so the conjugate alone would give a product
	// of 14.25 instead of the identity.
	const Quatf q(2.f, -1.f, 0.5f, 3.f);
	const Quatf prod = q * q.inversed();
	EXPECT_TRUE(nearMatrix(prod, Quatf(), 1e-6f));
	const Eigen::Quaternionf e = toEigen(q).inverse();
	EXPECT_TRUE(nearMatrix(q.inversed(), Quatf(e.w(), e.x(), e.y(), e.z()), 1e-6f));

	Quatf r = q;
	r.invert();
	EXPECT_TRUE(nearMatrix(r, q.inversed(), 0.f));

	const Quatf zero(0.f, 0.f, 0.f, 0.f);
	// 1 / 0 is infinite and zero times infinity is NaN, which reaches all four elements.
	EXPECT_TRUE(zero.inversed().isAllNan());
}

TEST(QuaternionTest, CanonicalForm)
{
	struct Case {
		Quatf in;
		Quatf out;
	};

	// The fourth case has w = 1e-8, below FLT_EPSILON, so w is skipped and -0.6 decides the sign.
	// The whole quaternion is then negated, which leaves the tiny w negative.
	const Case cases[] = {
		{{0.5f, 0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f, 0.5f}},
		{{-0.5f, 0.5f, -0.5f, 0.5f}, {0.5f, -0.5f, 0.5f, -0.5f}},
		{{0.f, -1.f, 0.f, 0.f}, {0.f, 1.f, 0.f, 0.f}},
		{{1e-8f, 0.f, -0.6f, 0.8f}, {-1e-8f, -0.f, 0.6f, -0.8f}},
		{{0.f, 1e-9f, 0.f, -1.f}, {-0.f, -1e-9f, -0.f, 1.f}},
		{{0.f, 0.f, 0.f, 0.f}, {0.f, 0.f, 0.f, 0.f}},
	};

	for (const Case &c : cases) {
		EXPECT_TRUE(nearMatrix(c.in.canonical(), c.out, 0.f)) << c.in(0) << " " << c.in(1);
	}
}

TEST(QuaternionTest, FromDcmMatchesEigen)
{
	Random rnd;

	for (int n = 0; n < 200; n++) {
		const Quatf q = rnd.unitQuaternion();
		const Dcmf R(q);
		const Quatf back(R);
		EXPECT_TRUE(sameRotation(back, q, 1e-6f));
		const Eigen::Quaternionf e(toEigen(Matrix3f(R)).eval());
		EXPECT_TRUE(sameRotation(back, Quatf(e.w(), e.x(), e.y(), e.z()), 1e-6f));
	}

	// each branch of the conversion: rotations of 180 degrees about x, y and z, and the identity
	const Quatf branches[] = {{0.f, 1.f, 0.f, 0.f}, {0.f, 0.f, 1.f, 0.f}, {0.f, 0.f, 0.f, 1.f}, {1.f, 0.f, 0.f, 0.f}};

	// A half turn about x gives the diagonal (1, -1, -1) with trace -1, so the largest diagonal
	// element selects the branch; the identity has trace 3 and takes the first one.
	for (const Quatf &q : branches) {
		EXPECT_TRUE(sameRotation(Quatf(Dcmf(q)), q, 1e-6f));
	}
}

TEST(EulerTest, DcmAndQuaternionMatchEigen)
{
	Random rnd;

	for (int n = 0; n < 100; n++) {
		const float roll = rnd.uniform(-kPi, kPi);
		// Stays short of pi/2 (about 1.571), where roll and yaw can no longer be told apart, so
		// the angles can be compared one by one below.
		const float pitch = rnd.uniform(-1.5f, 1.5f);
		const float yaw = rnd.uniform(-kPi, kPi);
		const Eulerf euler(roll, pitch, yaw);

		const Dcmf R(euler);
		EXPECT_TRUE(nearEigen(R, eigenEuler321(roll, pitch, yaw), 1e-6f));

		const Quatf q(euler);
		EXPECT_TRUE(nearMatrix(Dcmf(q), R, 1e-6f));
		const Eigen::Quaternionf e(eigenEuler321(roll, pitch, yaw));
		EXPECT_TRUE(sameRotation(q, Quatf(e.w(), e.x(), e.y(), e.z()), 1e-6f));

		const Eulerf from_dcm(R);
		const Eulerf from_q(q);
		EXPECT_TRUE(nearMatrix(from_dcm, euler, 1e-4f));
		EXPECT_TRUE(nearMatrix(from_q, euler, 1e-4f));
		EXPECT_FLOAT_EQ(from_dcm.phi(), from_dcm(0));
		EXPECT_FLOAT_EQ(from_dcm.psi(), from_dcm(2));
	}
}

TEST(EulerTest, PolesPutTheHeadingInYaw)
{
	struct Case {
		float roll;
		float pitch;
		float yaw;
		float expected_yaw;
	};

	// at +90 deg pitch only yaw - roll is observable, at -90 deg only yaw + roll
	const Case cases[] = {
		{0.f, kPi / 2.f, 0.3f, 0.3f},
		{0.2f, kPi / 2.f, 0.5f, 0.3f},
		{0.2f, -kPi / 2.f, 0.5f, 0.7f},
		{0.f, -kPi / 2.f, -1.f, -1.f},
	};

	for (const Case &c : cases) {
		const Eulerf e{Dcmf(Eulerf(c.roll, c.pitch, c.yaw))};
		EXPECT_EQ(Eulerf::yawOf(Dcmf(Eulerf(c.roll, c.pitch, c.yaw))), e.psi());
		// Roll is set to exactly zero at a pole and yaw takes the whole observable angle: roll 0.2
		// and yaw 0.5 come back as 0.3 at +90 degrees and 0.7 at -90.
		EXPECT_EQ(e.phi(), 0.f);
		// The arcsine is steep near 1: a rounding error of 6e-8 in the sine moves the angle by
		// about 3.5e-4 rad, hence the wider tolerance.
		EXPECT_NEAR(e.theta(), c.pitch, 1e-3f);
		EXPECT_NEAR(e.psi(), c.expected_yaw, 1e-5f);
		// still the same rotation
		EXPECT_TRUE(nearMatrix(Dcmf(e), Dcmf(Eulerf(c.roll, c.pitch, c.yaw)), 1e-3f));
	}
}

TEST(EulerTest, YawAloneEqualsTheFullConversion)
{
	// away from, near and at both poles, and a matrix with a NaN
	const float pitches[] = {0.f, 1.f, -1.2f, kPi / 2.f - 2e-3f, kPi / 2.f - 5e-4f, kPi / 2.f, -kPi / 2.f + 5e-4f};

	for (const float pitch : pitches) {
		for (const float yaw : {-3.f, -0.4f, 0.f, 2.5f}) {
			const Dcmf R(Eulerf(0.3f, pitch, yaw));
			// Exact equality requires both functions to choose the same branch on either side of
			// the pole limit.
			EXPECT_EQ(Eulerf::yawOf(R), Eulerf(R).psi()) << pitch << " " << yaw;
		}
	}

	Dcmf R(Eulerf(0.1f, 0.2f, 0.3f));
	R(1, 0) = NAN;
	EXPECT_TRUE(std::isnan(Eulerf::yawOf(R)));

	// every sine of the pitch near both poles, with the yaw branches telling apart which pole test held
	Dcmf M(Eulerf(0.1f, 0.2f, 0.3f));
	M(1, 2) = 0.25f;
	M(0, 2) = -0.5f;

	for (const float start : {0.999f, -1.f}) {
		// nextafter visits each representable float in the interval, so a pole limit that differed
		// by a single rounding step between the two functions would show up.
		for (float s = start; s <= start + 0.001f; s = std::nextafter(s, 2.f)) {
			// The sine of the pitch is the negated element (2, 0).
			M(2, 0) = -s;
			EXPECT_EQ(Eulerf::yawOf(M), Eulerf(M).psi()) << s;
		}
	}

	M(2, 0) = NAN;
	// NaN never equals itself, so this passes only if both functions still return a number when
	// the pitch element alone is NaN.
	EXPECT_EQ(Eulerf::yawOf(M), Eulerf(M).psi());
}

TEST(EulerTest, PitchStaysFiniteWhenRoundingExceedsOne)
{
	// A slightly non-orthonormal matrix, as left by accumulated rounding, with |R(2,0)| above 1.
	Dcmf R(Eulerf(0.f, -kPi / 2.f, 0.f));
	// This element is minus the sine of the pitch, so the value asks for a sine just below -1,
	// where a plain arcsine returns NaN.
	R(2, 0) = 1.0000001f;
	const Eulerf e(R);
	EXPECT_TRUE(e.isAllFinite());
	EXPECT_NEAR(e.theta(), -kPi / 2.f, 1e-6f);

	R(2, 0) = -1.0000002f;
	EXPECT_NEAR(Eulerf(R).theta(), kPi / 2.f, 1e-6f);

	// a quaternion a little longer than one produces the same overshoot
	const Quatf q = Quatf(Eulerf(0.1f, kPi / 2.f, 0.2f)) * 1.0001f;
	EXPECT_TRUE(Eulerf(q).isAllFinite());
}

TEST(AxisAngleTest, MatchesEigen)
{
	Random rnd;

	for (int n = 0; n < 50; n++) {
		const Vector3f axis = rnd.vector3().unit();
		// Below pi in magnitude, so the rotation vector recovered from the quaternion is the
		// original one and not the shorter turn about the opposite axis.
		const float angle = rnd.uniform(-3.f, 3.f);
		const AxisAnglef aa(axis, angle);
		EXPECT_NEAR(aa.norm(), std::fabs(angle), 1e-6f);

		const Eigen::Quaternionf e(Eigen::AngleAxisf(angle, toEigen(axis)));
		const Quatf q(aa);
		EXPECT_TRUE(nearMatrix(q, Quatf(e.w(), e.x(), e.y(), e.z()), 1e-6f));
		EXPECT_TRUE(nearEigen(Dcmf(aa), e.toRotationMatrix(), 1e-6f));

		const AxisAnglef back(q);
		EXPECT_TRUE(nearMatrix(back, aa, 1e-5f));
		// The sign of a negative angle lives in the direction of the vector: -2 about an axis is
		// stored as +2 about its opposite.
		EXPECT_NEAR(back.angle(), std::fabs(angle), 1e-5f);
		EXPECT_TRUE(nearMatrix(AxisAnglef(Dcmf(q)), aa, 1e-4f));
	}

	// The axis has length 2 on purpose: axis() must still come back with unit length.
	const AxisAnglef x(Vector3f(2.f, 0.f, 0.f), 0.5f);
	EXPECT_TRUE(nearMatrix(x.axis(), Vector3f(1.f, 0.f, 0.f), 0.f));
}

TEST(AxisAngleTest, SmallAndZeroRotations)
{
	EXPECT_TRUE(isEqual(AxisAnglef(Quatf()), Vector3f(), 0.f));
	// Below the 1e-10 limit the conversion returns the exact identity; for a zero vector the
	// general formula would divide zero by zero.
	EXPECT_TRUE(isEqual(Quatf(AxisAnglef(1e-11f, 0.f, 0.f)), Quatf(), 0.f));
	EXPECT_TRUE(isEqual(Quatf(AxisAnglef(0.f, 0.f, 0.f)), Quatf(), 0.f));
	EXPECT_TRUE(isEqual(AxisAnglef().axis(), Vector3f(), 0.f));

	// vector part below 1e-10: doubled, with the sign of w
	EXPECT_TRUE(isEqual(AxisAnglef(Quatf(-1.f, 1e-11f, 0.f, 0.f)), Vector3f(-2e-11f, 0.f, 0.f), 0.f));
	EXPECT_TRUE(isEqual(AxisAnglef(Quatf(0.f, 0.f, 0.f, 0.f)), Vector3f(), 0.f));
}

TEST(QuaternionTest, ShortestArcBetweenVectors)
{
	Random rnd;

	for (int n = 0; n < 50; n++) {
		const Vector3f src = rnd.vector3(-3.f, 3.f);
		const Vector3f dst = rnd.vector3(-3.f, 3.f);
		const Quatf q(src, dst);
		EXPECT_NEAR(q.norm(), 1.f, 1e-6f);
		// Only directions matter to the shortest arc, so the unit vectors are compared.
		EXPECT_TRUE(nearMatrix(q.rotateVector(src.unit()), dst.unit(), 1e-5f));

		Eigen::Quaternionf e;
		e.setFromTwoVectors(toEigen(src), toEigen(dst));
		EXPECT_TRUE(sameRotation(q, Quatf(e.w(), e.x(), e.y(), e.z()), 1e-5f));
	}

	// parallel vectors: no rotation
	EXPECT_TRUE(nearMatrix(Quatf(Vector3f(0.f, 0.f, 2.f), Vector3f(0.f, 0.f, 1.f)), Quatf(), 1e-7f));

	// opposite vectors: 180 degrees about an axis perpendicular to both
	const Vector3f opposites[] = {{1.f, 0.f, 0.f}, {0.f, 1.f, 0.f}, {0.f, 0.f, -1.f}, {1.f, 2.f, 3.f}, {-3.f, 0.5f, 0.1f}};

	for (const Vector3f &v : opposites) {
		const Quatf q(v, -v);
		EXPECT_NEAR(q(0), 0.f, 1e-7f);
		// For (1, 2, 3) the smallest component is x, so the helper axis is (1, 0, 0) and the cross
		// product (0, 3, -2), whose dot product with the input is 6 - 6 = 0.
		EXPECT_NEAR(q.imag().dot(v), 0.f, 1e-6f);
		EXPECT_NEAR(q.norm(), 1.f, 1e-6f);
		EXPECT_TRUE(nearMatrix(q.rotateVector(v), Vector3f(-v), 1e-5f));
	}
}

TEST(Dcm2Test, RotatesCounterClockwise)
{
	const Dcm2f R(kPi / 2.f);
	const Vector2f v = R * Vector2f(1.f, 0.f);
	// kPi / 2 is rounded to float, so its cosine is a few 1e-8 and not exactly zero.
	EXPECT_NEAR(v(0), 0.f, 1e-7f);
	EXPECT_NEAR(v(1), 1.f, 1e-7f);
	EXPECT_TRUE(isEqual(Dcm2f(), Dcm2f(0.f), 0.f));
	EXPECT_TRUE(nearEigen(Dcm2f(0.7f), Eigen::Rotation2Df(0.7f).toRotationMatrix(), 1e-6f));
}

TEST(RotationTest, DegenerateInputsGiveIeeeValues)
{
	const Quatf nan_q(NAN, 0.f, 0.f, 0.f);
	EXPECT_FALSE(Dcmf(nan_q).isAllFinite());
	EXPECT_FALSE(Eulerf(nan_q).isAllFinite());
	EXPECT_FALSE(nan_q.rotateVector(Vector3f(1.f, 0.f, 0.f)).isAllFinite());
	EXPECT_FALSE(Quatf(Dcmf(nan_q)).isAllFinite());

	const Quatf zero(0.f, 0.f, 0.f, 0.f);
	// The division by the squared length gives infinity, and multiplying it by the zero terms
	// gives NaN.
	EXPECT_FALSE(zero.rotateVector(Vector3f(1.f, 2.f, 3.f)).isAllFinite());

	// zero vectors have no shortest arc
	EXPECT_FALSE(Quatf(Vector3f(), Vector3f(1.f, 0.f, 0.f)).isAllFinite());
}
