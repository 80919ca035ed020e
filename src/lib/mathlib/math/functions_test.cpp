/*
 * Pins the shaping, interpolation, limiting and conversion helpers to worked values and to
 * formulas recomputed in the test. Many inputs lie outside the nominal range on purpose, so the
 * clamping is checked along with the curves.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <mathlib/mathlib.h>

TEST(FunctionsTest, Deadzone)
{
	struct Case {
		float value;
		float dz;
		float expected;
	};

	// Outside the zone the expected value is (|value| - dz) / (1 - dz) with the sign put back:
	// 0.55 with dz 0.1 gives 0.45 / 0.9 = 0.5. Values beyond +-1 count as +-1, a negative dz as 0,
	// and dz 5 as 0.99, so 0.995 gives 0.005 / 0.01 = 0.5.
	const Case cases[] = {
		{0.05f, 0.1f, 0.f}, {1.f, 0.1f, 1.f}, {0.55f, 0.1f, 0.5f}, {-0.55f, 0.1f, -0.5f}, {3.f, 0.1f, 1.f},
		{-3.f, 0.1f, -1.f}, {0.5f, 0.f, 0.5f}, {0.5f, -1.f, 0.5f}, {0.995f, 5.f, 0.5f}, {0.f, 0.2f, 0.f},
	};

	for (const Case &c : cases) {
		EXPECT_NEAR(math::deadzone(c.value, c.dz), c.expected, 1e-6f) << c.value << " " << c.dz;
	}
}

TEST(FunctionsTest, ExpoCurves)
{
	for (float x = -1.2f; x <= 1.2f; x += 0.05f) {
		const float xc = math::constrain(x, -1.f, 1.f);

		for (float e : {-0.5f, 0.f, 0.3f, 1.f, 2.f}) {
			const float ec = math::constrain(e, 0.f, 1.f);
			const float expo = (1.f - ec) * xc + ec * xc * xc * xc;
			EXPECT_NEAR(math::expo(x, e), expo, 1e-6f);

			for (float g : {-0.2f, 0.f, 0.5f, 0.99f, 1.5f}) {
				// The cap at 0.99 keeps the divisor below at 0.01 or more; with g = 1 a full input
				// would give 0 / 0.
				const float gc = math::constrain(g, 0.f, 0.99f);
				EXPECT_NEAR(math::superexpo(x, e, g), expo * (1.f - gc) / (1.f - std::fabs(xc) * gc), 1e-5f);
			}

			// The dead zone comes first and the curve shapes its rescaled output; the other order
			// gives different values.
			EXPECT_NEAR(math::expo_deadzone(x, e, 0.2f), math::expo(math::deadzone(x, 0.2f), e), 1e-7f);
		}
	}

	// end points stay at +-1 whatever the shaping
	EXPECT_FLOAT_EQ(math::superexpo(1.f, 0.7f, 0.9f), 1.f);
	EXPECT_FLOAT_EQ(math::expo_deadzone(-1.f, 0.7f, 0.3f), -1.f);
}

TEST(FunctionsTest, Interpolate)
{
	EXPECT_EQ(math::interpolate(1.f, 1.f, 3.f, 10.f, 20.f), 10.f);
	EXPECT_FLOAT_EQ(math::interpolate(3.f, 1.f, 3.f, 10.f, 20.f), 20.f);
	EXPECT_FLOAT_EQ(math::interpolate(2.5f, 1.f, 3.f, 10.f, 20.f), 17.5f);
	EXPECT_EQ(math::interpolate(-5.f, 1.f, 3.f, 10.f, 20.f), 10.f);
	EXPECT_EQ(math::interpolate(5.f, 1.f, 3.f, 10.f, 20.f), 20.f);
	EXPECT_FLOAT_EQ(math::interpolate(2.f, 1.f, 3.f, 20.f, 10.f), 15.f);

	const float y5[5] = {0.f, 1.f, 4.f, 9.f, 16.f};
	// Five points over [0, 1] lie 0.25 apart, so 0.6 falls between the third and fourth: 4 + 0.4 *
	// 5 = 6.
	EXPECT_FLOAT_EQ(math::interpolateN(0.6f, y5), 4.f + (0.6f - 0.5f) / 0.25f * 5.f);
	EXPECT_FLOAT_EQ(math::interpolateN(0.f, y5), 0.f);
	EXPECT_FLOAT_EQ(math::interpolateN(1.f, y5), 16.f);
	EXPECT_FLOAT_EQ(math::interpolateN(0.25f, y5), 1.f);
	EXPECT_FLOAT_EQ(math::interpolateN(-1.f, y5), 0.f);
	EXPECT_FLOAT_EQ(math::interpolateN(7.f, y5), 16.f);
	EXPECT_TRUE(std::isnan(math::interpolateN(NAN, y5)));
	// Far too large for an integer index, yet the last point must come back.
	EXPECT_FLOAT_EQ(math::interpolateN(1e30f, y5), 16.f);

	const float x3[3] = {0.f, 10.f, 30.f};
	const float y3[3] = {1.f, 2.f, 0.f};
	EXPECT_FLOAT_EQ(math::interpolateNXY(-5.f, x3, y3), 1.f);
	EXPECT_FLOAT_EQ(math::interpolateNXY(5.f, x3, y3), 1.5f);
	EXPECT_FLOAT_EQ(math::interpolateNXY(10.f, x3, y3), 2.f);
	// Uneven spacing: 20 is halfway from 10 to 30, hence halfway from 2 to 0.
	EXPECT_FLOAT_EQ(math::interpolateNXY(20.f, x3, y3), 1.f);
	EXPECT_FLOAT_EQ(math::interpolateNXY(50.f, x3, y3), 0.f);
}

TEST(FunctionsTest, LimitsAndConversions)
{
	EXPECT_EQ(math::constrain(5, 0, 3), 3);
	EXPECT_EQ(math::constrain(-5, 0, 3), 0);
	EXPECT_EQ(math::constrain(2.f, 0.f, 3.f), 2.f);
	// NaN has to pass through, not turn into one of the limits.
	EXPECT_TRUE(std::isnan(math::constrain(NAN, 0.f, 1.f)));
	const matrix::Vector3f v = math::constrain(matrix::Vector3f(-2.f, 0.5f, 9.f), -1.f, 1.f);
	EXPECT_TRUE(matrix::isEqual(v, matrix::Vector3f(-1.f, 0.5f, 1.f), 0.f));

	EXPECT_EQ(math::sign(-3.f), -1.f);
	EXPECT_EQ(math::sign(0.f), 0.f);
	EXPECT_EQ(math::sign(7), 1);
	EXPECT_EQ(math::min(2, 3), 2);
	EXPECT_EQ(math::max(2.f, 3.f), 3.f);
	EXPECT_FLOAT_EQ(math::radians(180.f), 3.14159265f);
	EXPECT_FLOAT_EQ(math::degrees(3.14159265f / 2.f), 90.f);
	EXPECT_DOUBLE_EQ(math::radians(90.0), M_PI / 2.0);
	EXPECT_FLOAT_EQ(math::lerp(2.f, 4.f, 0.25f), 2.5f);
}
