// Pole placement against hand-worked numbers and its guards, and the plausibility check of a gain set.

#include <gtest/gtest.h>

#include "autotune_gains.hpp"

#include <model_coefficients_test_helper.hpp>

#include <cmath>

using matrix::Vector3f;
using Coeff = matrix::Vector<float, 5>;

using autotune_test::model;

TEST(AutotuneGains, PolePlacementOnAnIntegratorWithLag)
{
	// y(k) = 1.5 y(k-1) - 0.5 y(k-2) + 0.5 u(k-1), dt 10 ms, rise time 0.14 s:
	// e = exp(-1/7) = 0.866878, m = 2.5 - 2e = 0.766244, D = 0.7 + 1.766244 * 0.5 = 1.583122,
	// S = 0.5 - m = -0.266244; kc = 0.168177, ki = 0.2 (1 - e)^2 / (0.01 * 0.266244) = 1.331221,
	// kd = 0.01 * 0.5 * m / 0.266244 = 0.014390, attitude 0.95493 / kc = 5.678
	const mc_autotune::AxisGains g = mc_autotune::computeGains(model(-1.5f, 0.5f, 0.5f), 1.f, 0.01f, 0.14f);
	EXPECT_NEAR(g.kc, 0.168177f, 2e-5f);
	EXPECT_NEAR(g.ki, 1.331221f, 2e-4f);
	EXPECT_NEAR(g.kd, 0.014390f, 2e-6f);
	EXPECT_NEAR(g.att_p, 5.67814f, 1e-3f);

	// the same plant identified on an input scaled by 10, its b spread over three coefficients
	const mc_autotune::AxisGains s = mc_autotune::computeGains(model(-1.5f, 0.5f, 0.02f, 0.02f, 0.01f), 10.f, 0.01f, 0.14f);
	EXPECT_NEAR(s.kc, g.kc, 2e-5f);
	EXPECT_NEAR(s.ki, g.ki, 2e-4f);
	EXPECT_NEAR(s.kd, g.kd, 2e-6f);
}

TEST(AutotuneGains, GuardsAndClamps)
{
	const float e = expf(-2.f * 0.01f / 0.14f);
	struct Case {
		const char *name;
		Coeff coeff;
		float kc, ki, kd, att_p;   // NAN: not checked
	};
	const Case cases[] = {
		// 1 + m = 1 and B = -0.7: D = 0, no gains and the highest attitude gain
		{"zero denominator", model(1.f - 2.f * e, 0.3f, -0.7f), 0.f, 0.f, 0.f, 6.5f},
		// S = a2 + (a1 + a2) m = 0: no finite gains either
		{"zero S", model(0.f, 0.f, 0.5f), 0.f, 0.f, 0.f, 6.5f},
		// kc = 0.266244 / 0.523378 = 0.5087: 0.95493 / kc = 1.88 is raised to 2
		{"large kc", model(-1.5f, 0.5f, -0.1f), 0.50870f, NAN, NAN, 2.f},
		// kc = 0.0407: 23.5 is cut to 6.5
		{"small kc", model(-1.5f, 0.5f, 5.f), NAN, NAN, NAN, 6.5f},
		// kd = -0.01 * (-0.001) * m / S = -6.7e-6 is within (-0.001, 0): zero
		{"tiny negative kd", model(-1.5f, -0.001f, 0.5f), NAN, NAN, 0.f, NAN},
		// a larger negative kd stays
		{"negative kd", model(-1.5f, -0.2f, 0.5f), NAN, NAN, -0.01f * -0.2f * 0.766244f / (-0.2f - 1.7f * 0.766244f), NAN},
	};

	for (const Case &c : cases) {
		const mc_autotune::AxisGains g = mc_autotune::computeGains(c.coeff, 1.f, 0.01f, 0.14f);
		const float got[] {g.kc, g.ki, g.kd, g.att_p};
		const float want[] {c.kc, c.ki, c.kd, c.att_p};

		for (int i = 0; i < 4; i++) {
			if (!std::isnan(want[i])) {
				EXPECT_NEAR(got[i], want[i], 1e-4f) << c.name << " gain " << i;
			}

			EXPECT_TRUE(std::isfinite(got[i])) << c.name << " gain " << i;
		}
	}
}

TEST(AutotuneGains, AreGainsGoodBounds)
{
	const Vector3f k{0.15f, 0.15f, 0.2f};
	const Vector3f i{1.3f, 1.3f, 0.5f};
	const Vector3f d{0.02f, 0.02f, 0.f};
	const Vector3f att{5.f, 5.f, 3.f};
	EXPECT_TRUE(mc_autotune::areGainsGood(k, i, d, att));

	struct Case {
		const char *name;
		int set;     // 0 k, 1 i, 2 d, 3 attitude
		int axis;
		float value;
		bool good;
	};
	const Case cases[] = {
		{"k zero", 0, 0, 0.f, false},          {"k at 0.5", 0, 1, 0.5f, false},
		{"k below 0.5", 0, 2, 0.49f, true},    {"i zero", 1, 0, 0.f, false},
		{"i at 10", 1, 2, 10.f, false},        {"i below 10", 1, 1, 9.9f, true},
		{"d zero", 2, 0, 0.f, true},           {"d negative", 2, 1, -1e-4f, false},
		{"d at 0.1", 2, 2, 0.1f, false},       {"attitude zero", 3, 0, 0.f, false},
		{"attitude at 12", 3, 1, 12.f, false}, {"attitude below 12", 3, 2, 11.9f, true},
		{"k NaN", 0, 1, NAN, false},           {"d NaN", 2, 0, NAN, false},
	};

	for (const Case &c : cases) {
		Vector3f sets[4] {k, i, d, att};
		sets[c.set](c.axis) = c.value;
		EXPECT_EQ(mc_autotune::areGainsGood(sets[0], sets[1], sets[2], sets[3]), c.good) << c.name;
	}
}
