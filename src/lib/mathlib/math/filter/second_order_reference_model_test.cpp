/*
 * Drives the reference model with a unit step and compares it with the closed-form response, once
 * per discretization. A second test covers reset() and the two ways update() falls back to its
 * input: a step that is too long, and parameters that setParameters() rejected.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <mathlib/math/filter/second_order_reference_model.hpp>

using math::SecondOrderReferenceModel;

namespace
{

// Unit step response of x'' = wn^2 (1 - x) - 2 zeta wn x' for zeta < 1.
double stepResponse(double wn, double zeta, double t)
{
	const double wd = wn * std::sqrt(1.0 - zeta * zeta);
	return 1.0 - std::exp(-zeta * wn * t) * (std::cos(wd * t) + zeta * wn / wd * std::sin(wd * t));
}

} // namespace

TEST(SecondOrderReferenceModelTest, StepResponseFollowsTheContinuousModel)
{
	using Method = SecondOrderReferenceModel<float>::DiscretizationMethod;

	for (Method method : {Method::kForwardEuler, Method::kBilinear}) {
		SecondOrderReferenceModel<float> model(10.f, 0.7f);
		model.setDiscretizationMethod(method);
		model.reset(0.f);
		// Below the model's limit of 1 / (4 * 10) = 0.025 s, so every update integrates instead of
		// resetting.
		const float dt = 0.001f;

		for (int n = 1; n <= 2000; n++) {
			model.update(dt, 1.f);

			if (n % 100 == 0) {
				EXPECT_NEAR(model.getState(), stepResponse(10.0, 0.7, n * dt), 0.01) << int(method) << " " << n;
			}
		}

		// After 2 s the transient has decayed by exp(-7 * 2), about 1e-6.
		EXPECT_NEAR(model.getState(), 1.f, 1e-3f);
		EXPECT_NEAR(model.getRate(), 0.f, 1e-2f);
		EXPECT_NEAR(model.getAccel(), 0.f, 0.1f);
	}
}

TEST(SecondOrderReferenceModelTest, ResetAndInvalidSettings)
{
	SecondOrderReferenceModel<matrix::Vector3f> model(5.f, 1.f);
	model.reset(matrix::Vector3f(1.f, 2.f, 3.f), matrix::Vector3f(0.5f, 0.f, 0.f));
	EXPECT_EQ(model.getState()(2), 3.f);
	EXPECT_EQ(model.getRate()(0), 0.5f);
	EXPECT_TRUE(model.getAccel().isAllFinite());
	EXPECT_EQ(model.getAccel().norm(), 0.f);

	// a step too long for a stable update puts the model on its input
	model.update(1.f, matrix::Vector3f(4.f, 4.f, 4.f));
	EXPECT_EQ(model.getState()(0), 4.f);

	SecondOrderReferenceModel<float> bad;
	EXPECT_FALSE(bad.setParameters(-1.f, 0.7f));
	EXPECT_FALSE(bad.setParameters(NAN, 0.7f));
	EXPECT_FALSE(bad.setParameters(5.f, 0.f));
	// The rejected calls leave the spring constant at 0, so this copies the samples straight into
	// state and rate.
	bad.update(0.01f, 2.f, 1.f);
	EXPECT_EQ(bad.getState(), 2.f);
	EXPECT_EQ(bad.getRate(), 1.f);
}
