// The trapezoidal integrator and its coning correction.

#include <gtest/gtest.h>

#include "Integrator.hpp"

#include <cmath>
#include <cstring>

using matrix::Quatf;
using matrix::Vector3f;
using sensors::Integrator;
using sensors::IntegratorConing;

TEST(Integrator, TrapezoidIsExactForARampAndReadyBySamplesOrTime)
{
	Integrator integ;
	integ.set_reset_samples(4);
	integ.set_reset_interval(0.0035f);
	integ.put(Vector3f{0.f, 0.f, 0.f}, 0.001f);   // the first step has no previous value but a real dt

	for (int i = 1; i <= 3; ++i) {
		EXPECT_FALSE(integ.integral_ready());
		integ.put(Vector3f{float(i), 0.f, 0.f}, 0.001f);
	}

	EXPECT_TRUE(integ.integral_ready());   // 4 samples
	Vector3f integral;
	uint32_t dt_us = 0;
	ASSERT_TRUE(integ.reset(integral, dt_us));
	EXPECT_EQ(dt_us, 4000u);
	// 0..3 as a ramp: 0.5 * 3 * 0.003, the first step integrates (0 + 0) / 2
	EXPECT_NEAR(integral(0), 0.0045f, 1e-7f);
}

TEST(Integrator, InvalidStepRestartsInsteadOfIntegrating)
{
	for (float dt : {0.f, -0.001f, 1e-7f, NAN}) {
		Integrator integ;
		integ.put(Vector3f{1.f, 1.f, 1.f}, 0.001f);
		integ.put(Vector3f{5.f, 5.f, 5.f}, dt);
		EXPECT_EQ(integ.integrated_samples(), 0) << dt;
		integ.put(Vector3f{5.f, 5.f, 5.f}, 0.001f);
		Vector3f integral;
		uint32_t dt_us = 0;
		ASSERT_TRUE(integ.reset(integral, dt_us));
		EXPECT_NEAR(integral(0), 0.005f, 1e-7f) << dt;   // from the restart value on
		EXPECT_TRUE(integral.isAllFinite());
	}
}

TEST(IntegratorConing, CorrectionBringsTheAngleCloserToTheTrueRotation)
{
	// coning: rates of 1 rad/s on x and y at 20 Hz, a quarter period apart
	const float w = 2.f * float(M_PI) * 20.f;
	const float dt = 1.f / 8000.f;
	const int n = 40;   // 5 ms
	IntegratorConing integ;
	Quatf truth{};

	for (int i = 0; i <= n; ++i) {
		const float t = float(i) * dt;
		const Vector3f rate{cosf(w * t), sinf(w * t), 0.f};
		integ.put(rate, i == 0 ? 0.f : dt);

		if (i > 0) {
			// fine integration of the truth between the samples
			for (int k = 0; k < 50; ++k) {
				const float tk = (float(i - 1) + (float(k) + 0.5f) / 50.f) * dt;
				truth = truth * Quatf(matrix::AxisAnglef(Vector3f{cosf(w * tk), sinf(w * tk), 0.f} * (dt / 50.f)));
			}
		}
	}

	const Vector3f plain = matrix::AxisAnglef(truth);
	Vector3f corrected;
	uint32_t dt_us = 0;
	const Vector3f beta = integ.accumulated_coning_corrections();
	ASSERT_TRUE(integ.reset(corrected, dt_us));
	const Vector3f uncorrected = corrected - beta;
	EXPECT_EQ(dt_us, 5000u);
	EXPECT_GT(beta.norm(), 0.f);
	EXPECT_LT(Vector3f(corrected - plain).norm(), 0.2f * Vector3f(uncorrected - plain).norm());
}

TEST(Integrator, RoundingOfTheIntervalEqualsTheLibrary)
{
	const float cases[] {0.f, 0.49999997f, 0.5f, 0.50000006f, 1.5f, 2.5f, 4999.5f, 8388607.5f, 8388608.f,
			     16777215.f, 4294967040.f, 4294967296.f, 4.2949673e9f};

	for (float x : cases) {
		EXPECT_EQ(Integrator::round_positive(x), lroundf(x)) << x;
	}

	// every 997th float from the smallest up to past the largest 32-bit count
	for (uint32_t bits = 1; bits < 0x4f900000u; bits += 997) {
		float x;
		memcpy(&x, &bits, sizeof(x));
		ASSERT_EQ(Integrator::round_positive(x), lroundf(x)) << x;
	}
}
