/*
 * Checks the table, the matrix, the quaternion and both in-place rotations against independent
 * references. One test walks all orientations and compares them with rotations built by Eigen in
 * double precision; the others pin down hand-computed vectors, the 16-bit limits, values without a
 * row and the rounding. Quarter turns are held to exact equality in the in-place rotations, the
 * remaining orientations to small tolerances.
 */
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cmath>
#include <cstdlib>
#include <random>

#include <conversion/rotation.h>

namespace
{

// One expected orientation, with angles in whole degrees so that isMultipleOf90 can test them by
// integer remainder.
struct Row {
	Rotation rot;
	int roll;
	int pitch;
	int yaw;
};

// The orientation table, written out independently of the library's.
constexpr Row kRows[] = {
	{ROTATION_NONE, 0, 0, 0},
	{ROTATION_YAW_45, 0, 0, 45},
	{ROTATION_YAW_90, 0, 0, 90},
	{ROTATION_YAW_135, 0, 0, 135},
	{ROTATION_YAW_180, 0, 0, 180},
	{ROTATION_YAW_225, 0, 0, 225},
	{ROTATION_YAW_270, 0, 0, 270},
	{ROTATION_YAW_315, 0, 0, 315},
	{ROTATION_ROLL_180, 180, 0, 0},
	{ROTATION_ROLL_180_YAW_45, 180, 0, 45},
	{ROTATION_ROLL_180_YAW_90, 180, 0, 90},
	{ROTATION_ROLL_180_YAW_135, 180, 0, 135},
	{ROTATION_PITCH_180, 0, 180, 0},
	{ROTATION_ROLL_180_YAW_225, 180, 0, 225},
	{ROTATION_ROLL_180_YAW_270, 180, 0, 270},
	{ROTATION_ROLL_180_YAW_315, 180, 0, 315},
	{ROTATION_ROLL_90, 90, 0, 0},
	{ROTATION_ROLL_90_YAW_45, 90, 0, 45},
	{ROTATION_ROLL_90_YAW_90, 90, 0, 90},
	{ROTATION_ROLL_90_YAW_135, 90, 0, 135},
	{ROTATION_ROLL_270, 270, 0, 0},
	{ROTATION_ROLL_270_YAW_45, 270, 0, 45},
	{ROTATION_ROLL_270_YAW_90, 270, 0, 90},
	{ROTATION_ROLL_270_YAW_135, 270, 0, 135},
	{ROTATION_PITCH_90, 0, 90, 0},
	{ROTATION_PITCH_270, 0, 270, 0},
	{ROTATION_PITCH_180_YAW_90, 0, 180, 90},
	{ROTATION_PITCH_180_YAW_270, 0, 180, 270},
	{ROTATION_ROLL_90_PITCH_90, 90, 90, 0},
	{ROTATION_ROLL_180_PITCH_90, 180, 90, 0},
	{ROTATION_ROLL_270_PITCH_90, 270, 90, 0},
	{ROTATION_ROLL_90_PITCH_180, 90, 180, 0},
	{ROTATION_ROLL_270_PITCH_180, 270, 180, 0},
	{ROTATION_ROLL_90_PITCH_270, 90, 270, 0},
	{ROTATION_ROLL_180_PITCH_270, 180, 270, 0},
	{ROTATION_ROLL_270_PITCH_270, 270, 270, 0},
	{ROTATION_ROLL_90_PITCH_180_YAW_90, 90, 180, 90},
	{ROTATION_ROLL_90_YAW_270, 90, 0, 270},
	{ROTATION_ROLL_90_PITCH_68_YAW_293, 90, 68, 293},
	{ROTATION_PITCH_315, 0, 315, 0},
	{ROTATION_ROLL_90_PITCH_315, 90, 315, 0},
};

// Catches an orientation added to the enum without a row here. It compares the count alone; the
// angles are compared value by value in the table test.
static_assert(sizeof(kRows) / sizeof(kRows[0]) == ROTATION_MAX, "one row per orientation");

// Axis-angle definition: yaw about z, then pitch about y, then roll about x (intrinsic), in double.
Eigen::Matrix3d reference(const Row &row)
{
	const double d = M_PI / 180.0;
	// The rightmost factor acts on the vector first: roll, then pitch, then yaw about the fixed
	// axes, which equals the intrinsic order named above.
	return (Eigen::AngleAxisd(row.yaw * d, Eigen::Vector3d::UnitZ())
		* Eigen::AngleAxisd(row.pitch * d, Eigen::Vector3d::UnitY())
		* Eigen::AngleAxisd(row.roll * d, Eigen::Vector3d::UnitX())).toRotationMatrix();
}

// Selects the rows that the library turns by swaps and negations, for which the table test allows
// no deviation.
bool isMultipleOf90(const Row &row)
{
	return row.roll % 90 == 0 && row.pitch % 90 == 0 && row.yaw % 90 == 0;
}

int16_t roundSaturate(double v)
{
	// std::round takes halves away from zero, as roundf does in the library. The clamp comes
	// before the cast because an out-of-range conversion is undefined: 46340.9 becomes 32767.
	const double r = std::round(v);
	return int16_t(std::fmax(-32768.0, std::fmin(32767.0, r)));
}

} // namespace

TEST(RotationTableTest, EveryRowMatchesItsAxisAngleDefinition)
{
	// The fixed seed lets a failing vector come back on the next run.
	std::mt19937 gen(11);
	std::uniform_real_distribution<float> dist(-100.f, 100.f);

	for (const Row &row : kRows) {
		// The cast shows the orientation as a number in failure messages, since the enum's
		// underlying type is uint8_t.
		SCOPED_TRACE(int(row.rot));
		EXPECT_EQ(rot_lookup[row.rot].roll, row.roll);
		EXPECT_EQ(rot_lookup[row.rot].pitch, row.pitch);
		EXPECT_EQ(rot_lookup[row.rot].yaw, row.yaw);

		const Eigen::Matrix3d R = reference(row);
		const matrix::Dcmf dcm = get_rot_matrix(row.rot);

		for (int i = 0; i < 3; i++) {
			for (int j = 0; j < 3; j++) {
				EXPECT_NEAR(dcm(i, j), R(i, j), 1e-6) << i << ", " << j;
			}
		}

		// the quaternion is the same rotation (up to sign)
		const matrix::Quatf q = get_rot_quaternion(row.rot);
		const Eigen::Quaterniond eq(R);
		// The dot product of two unit quaternions is the cosine of half the angle between the
		// rotations, and q and -q are the same rotation, hence the absolute value. Staying within
		// 1e-6 of 1 bounds that angle to about 0.16 degrees.
		EXPECT_NEAR(std::fabs(q(0) * eq.w() + q(1) * eq.x() + q(2) * eq.y() + q(3) * eq.z()), 1.0, 1e-6);

		for (int n = 0; n < 10; n++) {
			const Eigen::Vector3d v(dist(gen), dist(gen), dist(gen));
			const Eigen::Vector3d expected = R * v;

			float x = float(v(0));
			float y = float(v(1));
			float z = float(v(2));
			rotate_3f(row.rot, x, y, z);

			// R can hold entries near 1e-16 where the true value is 0. Converting the expected
			// value to float rounds that residue away, so equality can be asked for.
			if (isMultipleOf90(row)) {
				// swaps and negations: the result is exact
				EXPECT_EQ(x, float(expected(0)));
				EXPECT_EQ(y, float(expected(1)));
				EXPECT_EQ(z, float(expected(2)));

			} else {
				EXPECT_NEAR(x, expected(0), 1e-4);
				EXPECT_NEAR(y, expected(1), 1e-4);
				EXPECT_NEAR(z, expected(2), 1e-4);
			}

			// The factor 300 keeps inputs within 30000 of zero, so they fit int16_t and stay clear
			// of the special cases of negation. A turned component can still pass 32767 when
			// several inputs are large, which roundSaturate covers.
			const int16_t iv[3] = {int16_t(dist(gen) * 300.f), int16_t(dist(gen) * 300.f), int16_t(dist(gen) * 300.f)};
			int16_t ix = iv[0];
			int16_t iy = iv[1];
			int16_t iz = iv[2];
			rotate_3i(row.rot, ix, iy, iz);
			const Eigen::Vector3d iexp = R * Eigen::Vector3d(iv[0], iv[1], iv[2]);
			// exact paths exactly; the float matrix path may round a result lying within float error of a half
			// the other way
			const int tolerance = isMultipleOf90(row) ? 0 : 1;
			EXPECT_LE(std::abs(ix - roundSaturate(iexp(0))), tolerance);
			EXPECT_LE(std::abs(iy - roundSaturate(iexp(1))), tolerance);
			EXPECT_LE(std::abs(iz - roundSaturate(iexp(2))), tolerance);
		}
	}
}

TEST(RotationTest, ExactPathsAndSaturation)
{
	float x = 1.f;
	float y = 2.f;
	float z = 3.f;
	rotate_3f(ROTATION_YAW_90, x, y, z);
	EXPECT_EQ(x, -2.f);
	EXPECT_EQ(y, 1.f);
	EXPECT_EQ(z, 3.f);

	x = 1.f;
	y = 2.f;
	z = 3.f;
	rotate_3f(ROTATION_ROLL_180, x, y, z);
	EXPECT_EQ(x, 1.f);
	EXPECT_EQ(y, -2.f);
	EXPECT_EQ(z, -3.f);

	// Both ends of the range are put in on purpose: plain negation of -32768 would give 32768,
	// which 16 bits cannot hold.
	int16_t ix = -32768;
	int16_t iy = 32767;
	int16_t iz = 5;
	rotate_3i(ROTATION_YAW_180, ix, iy, iz);
	EXPECT_EQ(ix, 32767);
	EXPECT_EQ(iy, -32768);
	EXPECT_EQ(iz, 5);

	x = 1.f;
	y = 0.f;
	z = 0.f;
	rotate_3f(ROTATION_YAW_45, x, y, z);
	EXPECT_NEAR(x, 0.70710678f, 1e-6f);
	EXPECT_NEAR(y, 0.70710678f, 1e-6f);
	EXPECT_NEAR(z, 0.f, 1e-6f);

	// x is the difference of two equal products and so 0; y is their sum, about 46340, and
	// saturates.
	ix = 32767;
	iy = 32767;
	iz = 0;
	rotate_3i(ROTATION_YAW_45, ix, iy, iz);
	EXPECT_EQ(ix, 0);
	EXPECT_EQ(iy, 32767);
	EXPECT_EQ(iz, 0);

	ix = -32768;
	iy = -32768;
	iz = -32768;
	// (0, -46341, 32768) before saturation
	rotate_3i(ROTATION_ROLL_180_YAW_135, ix, iy, iz);
	EXPECT_EQ(ix, 0);
	EXPECT_EQ(iy, -32768);
	EXPECT_EQ(iz, 32767);

	const matrix::Dcmf pitch90 = get_rot_matrix(ROTATION_PITCH_90);
	// The last row of R is -sin(pitch), cos(pitch) sin(roll), cos(pitch) cos(roll). With roll 0
	// the middle entry is exactly 0, while the last one keeps the cosine of a rounded 90 degrees
	// and needs a tolerance.
	EXPECT_FLOAT_EQ(pitch90(2, 0), -1.f);
	EXPECT_EQ(pitch90(2, 1), 0.f);
	EXPECT_NEAR(pitch90(2, 2), 0.f, 1e-7f);
}

TEST(RotationTest, ValuesWithoutARowLeaveTheVector)
{
	// 41 equals ROTATION_MAX, the first value past the table, and 255 is the largest the uint8_t
	// enum can hold, so both ends of the range without rows are tried.
	for (int value : {int(ROTATION_MAX), int(ROTATION_CUSTOM), 41, 99, 255}) {
		const Rotation rot = static_cast<Rotation>(value);
		float x = 1.f;
		float y = -2.f;
		float z = 3.f;
		rotate_3f(rot, x, y, z);
		EXPECT_EQ(x, 1.f);
		EXPECT_EQ(y, -2.f);
		EXPECT_EQ(z, 3.f);

		int16_t ix = 100;
		int16_t iy = -200;
		int16_t iz = 300;
		rotate_3i(rot, ix, iy, iz);
		EXPECT_EQ(ix, 100);
		EXPECT_EQ(iy, -200);
		EXPECT_EQ(iz, 300);

		// guarded: the identity instead of a read past the table
		EXPECT_TRUE(matrix::isEqual(get_rot_matrix(rot), matrix::Dcmf(), 0.f));
		EXPECT_TRUE(matrix::isEqual(get_rot_quaternion(rot), matrix::Quatf(), 0.f));
	}
}

// Exercises the float matrix fallback. (5, 0, 0) at yaw 45 gives 3.54 on x and y, so the nearest
// integer is 4 where truncation would give 3. (3, -7, 0) gives 7.07 and -2.83, hence 7 and -3.
TEST(RotationTest, IntegerMatrixPathRoundsToTheNearest)
{
	struct Case {
		Rotation rot;
		int16_t in[3];
		int16_t out[3];
	};

	// results well away from halves: nearest integer, not truncated, on both signs
	const Case cases[] = {
		{ROTATION_YAW_45, {1, 0, 0}, {1, 1, 0}},
		{ROTATION_YAW_45, {-1, 0, 0}, {-1, -1, 0}},
		{ROTATION_YAW_45, {5, 0, 0}, {4, 4, 0}},
		{ROTATION_YAW_45, {-5, 0, 0}, {-4, -4, 0}},
		{ROTATION_YAW_45, {3, -7, 0}, {7, -3, 0}},
		{ROTATION_YAW_135, {-2, -3, 1}, {4, 1, 1}},
		{ROTATION_ROLL_180_YAW_135, {-9, 4, 11}, {9, -4, -11}},
		{ROTATION_PITCH_315, {7, 0, -4}, {8, 0, 2}},
		{ROTATION_ROLL_90_PITCH_68_YAW_293, {100, -200, 300}, {-334, 19, -168}},
		{ROTATION_ROLL_90_PITCH_68_YAW_293, {-1, 2, -3}, {3, 0, 2}},
		// about 1.414 x full scale saturates
		{ROTATION_YAW_45, {-32768, -32768, 0}, {0, -32768, 0}},
	};

	for (const Case &c : cases) {
		int16_t x = c.in[0];
		int16_t y = c.in[1];
		int16_t z = c.in[2];
		rotate_3i(c.rot, x, y, z);
		EXPECT_EQ(x, c.out[0]) << int(c.rot) << " (" << c.in[0] << ", " << c.in[1] << ", " << c.in[2] << ")";
		EXPECT_EQ(y, c.out[1]) << int(c.rot) << " (" << c.in[0] << ", " << c.in[1] << ", " << c.in[2] << ")";
		EXPECT_EQ(z, c.out[2]) << int(c.rot) << " (" << c.in[0] << ", " << c.in[1] << ", " << c.in[2] << ")";
	}
}
