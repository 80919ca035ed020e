// The fixed-wing gain design against hand-worked numbers and the plausibility check of the axes tuned.

#include <gtest/gtest.h>

#include "fw_autotune_gains.hpp"

#include <model_coefficients_test_helper.hpp>

#include <cmath>

using matrix::Vector3f;
using Coeff = matrix::Vector<float, 5>;

using autotune_test::model;

TEST(FwAutotuneGains, RollOfTwoLagsWithAStaticGainOf2Point2)
{
	// poles 0.88 and 0.87 (time constants of about 32 and 30 ms at 4 ms), static gain 2.2:
	// a1 = -1.75, a2 = 0.7656, b = 2.2 (1 + a1 + a2) = 0.034320; kff = 1 / 2.2;
	// e = exp(-0.04) = 0.960789, m = 2.75 - 2e = 0.828422, D = 0.4 + 1.828422 * 0.0156 = 0.428523,
	// S = 0.7656 - 0.9844 m = -0.049898; kc = 0.116441, ki = 0.2 (1 - e)^2 / (0.004 * 0.049898) = 1.540619,
	// aux = 0.004 * 0.7656 * m / 0.049898 = 0.050843; attitude 0.95493 / (kc + kff) = 1.6724
	const float b = 2.2f * (1.f - 1.75f + 0.7656f);
	const fw_autotune::AxisGains g = fw_autotune::computeGains(model(-1.75f, 0.7656f, b), 1.f, 0.004f);
	EXPECT_NEAR(g.kff, 1.f / 2.2f, 1e-4f);
	EXPECT_NEAR(g.kc, 0.116441f, 2e-4f);
	EXPECT_NEAR(g.ki, 1.540619f, 2e-3f);
	EXPECT_NEAR(g.aux, 0.050843f, 1e-4f);
	EXPECT_NEAR(g.att_p, 1.6724f, 2e-3f);

	// identified on an input scaled by 20 (1 / FW_RR_P), the b spread over three coefficients
	const fw_autotune::AxisGains s = fw_autotune::computeGains(model(-1.75f, 0.7656f, b / 40.f, b / 80.f, b / 80.f), 20.f,
					 0.004f);
	EXPECT_NEAR(s.kff, g.kff, 1e-5f);
	EXPECT_NEAR(s.kc, g.kc, 1e-5f);
	EXPECT_NEAR(s.ki, g.ki, 1e-4f);
}

TEST(FwAutotuneGains, GuardsAndTheAttitudeGainsClamp)
{
	struct Case {
		const char *name;
		Coeff coeff;
		float kc, ki, kff, att_p;   // NAN: not checked
	};
	const Case cases[] = {
		// no input gain: no feed-forward (the check refuses the set)
		{"no input gain", model(-0.9f, 0.f, 0.f), NAN, NAN, 0.f, NAN},
		// S = 0 (a1 = a2 = 0): no finite gains; the attitude gain from kff alone, clamped to 1
		{"zero S", model(0.f, 0.f, 0.5f), 0.f, 0.f, 2.f, 1.f},
		// a large static gain: kc + kff small, 0.95493 / (kc + kff) is cut to 5
		{"small gains", model(-1.75f, 0.7656f, 2.f), NAN, NAN, 0.0078f, 5.f},
		{"NaN model", model(NAN, 0.f, 0.5f), 0.f, 0.f, NAN, NAN},
	};

	for (const Case &c : cases) {
		const fw_autotune::AxisGains g = fw_autotune::computeGains(c.coeff, 1.f, 0.004f);
		const float got[] {g.kc, g.ki, g.kff, g.att_p};
		const float want[] {c.kc, c.ki, c.kff, c.att_p};

		for (int i = 0; i < 4; i++) {
			if (!std::isnan(want[i])) {
				EXPECT_NEAR(got[i], want[i], 1e-4f) << c.name << " gain " << i;
			}
		}

		EXPECT_TRUE(std::isfinite(g.kc) && std::isfinite(g.ki) && std::isfinite(g.att_p)) << c.name;
	}
}

TEST(FwAutotuneGains, AreGainsGoodChecksTheSelectedAxesOnly)
{
	const Vector3f k{0.12f, 0.1f, 0.1f};
	const Vector3f i{1.5f, 1.f, 1.f};
	const Vector3f ff{0.45f, 0.5f, 0.3f};
	const Vector3f att{1.7f, 2.f, 1.f};
	EXPECT_TRUE(fw_autotune::areGainsGood(7, k, i, ff, att));

	struct Case {
		const char *name;
		int32_t axes;
		int set;     // 0 k, 1 i, 2 ff, 3 attitude
		int axis;
		float value;
		bool good;
	};
	const Case cases[] = {
		{"k zero", 1, 0, 0, 0.f, false},           {"k at 4", 2, 0, 1, 4.f, false},
		{"k below 4", 4, 0, 2, 3.9f, true},        {"i zero", 1, 1, 0, 0.f, false},
		{"i at 10", 4, 1, 2, 10.f, false},         {"ff negative", 1, 2, 0, -0.45f, false},
		{"ff at 2", 2, 2, 1, 2.f, false},          {"ff below 2", 2, 2, 1, 1.9f, true},
		{"attitude at 12", 1, 3, 0, 12.f, false},  {"k NaN", 1, 0, 0, NAN, false},
		{"pitch bad, roll only tuned", 1, 0, 1, -1.f, true},
		{"yaw bad, roll and pitch tuned", 3, 2, 2, 0.f, true},
		{"yaw bad, yaw tuned", 4, 2, 2, 0.f, false},
	};

	for (const Case &c : cases) {
		Vector3f sets[4] {k, i, ff, att};
		sets[c.set](c.axis) = c.value;
		EXPECT_EQ(fw_autotune::areGainsGood(c.axes, sets[0], sets[1], sets[2], sets[3]), c.good) << c.name;
	}
}
