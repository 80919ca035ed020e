/*
 * Checks that SlewRate moves towards its target by at most rate times time step, separately for
 * each vector element.
 */
#include <gtest/gtest.h>

#include <mathlib/math/SlewRate.hpp>

TEST(SlewRateTest, LimitsTheRateOfChange)
{
	SlewRate<float> slew;
	EXPECT_EQ(slew.getState(), 0.f);
	slew.setSlewRate(2.f);

	EXPECT_FLOAT_EQ(slew.update(10.f, 0.5f), 1.f);
	EXPECT_FLOAT_EQ(slew.update(10.f, 0.5f), 2.f);
	// The target is 0.5 away and 2 is allowed, so the state lands on it without overshoot.
	EXPECT_FLOAT_EQ(slew.update(2.5f, 1.f), 2.5f);
	EXPECT_FLOAT_EQ(slew.update(-10.f, 0.25f), 2.f);

	slew.setForcedValue(-7.f);
	EXPECT_EQ(slew.getState(), -7.f);
	EXPECT_FLOAT_EQ(slew.update(-7.f, 1.f), -7.f);
}

TEST(SlewRateTest, VectorsPerElement)
{
	SlewRate<matrix::Vector2f> slew(matrix::Vector2f(1.f, 10.f), matrix::Vector2f());
	const matrix::Vector2f v = slew.update(matrix::Vector2f(5.f, -5.f), 0.1f);
	EXPECT_FLOAT_EQ(v(0), 0.1f);
	EXPECT_FLOAT_EQ(v(1), -1.f);
}
