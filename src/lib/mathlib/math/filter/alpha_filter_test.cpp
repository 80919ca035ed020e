/*
 * Checks AlphaFilter against values worked out from alpha = dt / (dt + tau), for float samples and
 * matrix vectors. The expected numbers rest on the state starting at 0, or at the reset value, and
 * moving by alpha times its distance to the sample. Filters are local to a test, so no state
 * carries over.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <mathlib/math/filter/AlphaFilter.hpp>

TEST(AlphaFilterTest, StepResponseMatchesClosedForm)
{
	struct Setting {
		float fs;
		float fc;
	};

	for (const Setting &s : {Setting{100.f, 5.f}, Setting{1000.f, 30.f}, Setting{250.f, 100.f}}) {
		AlphaFilter<float> filter;
		ASSERT_TRUE(filter.setCutoffFreq(s.fs, s.fc));
		const double dt = 1.0 / s.fs;
		const double tau = 1.0 / (2.0 * M_PI * s.fc);
		const double alpha = dt / (dt + tau);
		EXPECT_NEAR(filter.getCutoffFreq(), s.fc, 1e-3f * s.fc);

		// From state 0 a unit step leaves a remainder of (1 - alpha)^n: at 100 Hz and 5 Hz alpha
		// is about 0.239, so the outputs run 0.239, 0.421 and on towards 1.
		for (int n = 1; n <= 50; n++) {
			const float y = filter.update(1.f);
			EXPECT_NEAR(y, 1.0 - std::pow(1.0 - alpha, n), 1e-5) << s.fs << " " << s.fc << " n " << n;
		}
	}
}

TEST(AlphaFilterTest, RejectedCutoffKeepsAlpha)
{
	AlphaFilter<float> filter;
	filter.setAlpha(0.25f);

	// 50 is exactly half the sample rate and is refused too, since that bound is strict.
	for (auto fc : {50.f, 60.f, 0.f, -1.f, NAN, INFINITY}) {
		EXPECT_FALSE(filter.setCutoffFreq(100.f, fc)) << fc;
	}

	EXPECT_FALSE(filter.setCutoffFreq(0.f, 10.f));
	EXPECT_FALSE(filter.setCutoffFreq(NAN, 10.f));
	EXPECT_FLOAT_EQ(filter.update(1.f), 0.25f);
}

TEST(AlphaFilterTest, UpdateWithTimeStepFollowsTheStep)
{
	AlphaFilter<float> filter(0.1f);
	// dt equals tau, so alpha is 0.5; the step of 0.3 below gives 0.3 / 0.4 = 0.75.
	filter.update(1.f, 0.1f);
	EXPECT_FLOAT_EQ(filter.getState(), 0.5f);

	filter.reset(0.f);
	filter.update(1.f, 0.3f);
	EXPECT_FLOAT_EQ(filter.getState(), 0.75f);

	// time constant 0 and step 0: denominator not above FLT_EPSILON, alpha kept
	AlphaFilter<float> zero;
	zero.setAlpha(0.5f);
	zero.update(2.f, 0.f);
	EXPECT_FLOAT_EQ(zero.getState(), 1.f);

	// time constant 0 with a real step: alpha 1, a pass-through
	zero.update(3.f, 0.01f);
	EXPECT_FLOAT_EQ(zero.getState(), 3.f);
}

TEST(AlphaFilterTest, ParametersAndState)
{
	AlphaFilter<float> filter(0.01f, 0.09f);
	// alpha is 0.01 / 0.1 = 0.1; the state stays 0 because this call only computes the next one.
	EXPECT_FLOAT_EQ(filter.updateCalculation(10.f), 1.f);
	EXPECT_FLOAT_EQ(filter.getState(), 0.f);

	filter.setCutoffFreq(10.f);
	EXPECT_NEAR(filter.getCutoffFreq(), 10.f, 1e-4f);
	filter.setCutoffFreq(0.f);
	EXPECT_EQ(filter.getCutoffFreq(), 0.f);

	filter.reset(4.f);
	EXPECT_EQ(filter.getState(), 4.f);
	const AlphaFilter<float> untouched;
	EXPECT_EQ(untouched.getState(), 0.f);
}

TEST(AlphaFilterTest, VectorsFilterEachElement)
{
	AlphaFilter<matrix::Vector2f> filter;
	// alpha is 0.2, so the elements move to 1 + 0.2 * 5 = 2 and -1 + 0.2 * 5 = 0.
	filter.setParameters(0.01f, 0.04f);
	filter.reset(matrix::Vector2f(1.f, -1.f));
	const matrix::Vector2f y = filter.update(matrix::Vector2f(6.f, 4.f));
	EXPECT_NEAR(y(0), 2.f, 1e-6f);
	EXPECT_NEAR(y(1), 0.f, 1e-6f);

	AlphaFilter<matrix::Vector3f> filter3(0.01f, 0.01f);
	EXPECT_FLOAT_EQ(filter3.update(matrix::Vector3f(2.f, 4.f, -8.f))(2), -4.f);
}
