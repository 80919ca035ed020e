// The emergency yaw estimator on a multicopter speeding up and slowing down, and its start-up guards.
#include <gtest/gtest.h>

#include "EKFGSF_yaw.h"

using matrix::Vector2f;
using matrix::Vector3f;

namespace
{

constexpr float kG = 9.80665f;
constexpr float kDt = 0.01f;
constexpr float kPi = 3.14159265f;

// A multicopter speeding up and slowing down along its heading (v = 5 - 3 cos(w t)): it pitches with the
// acceleration, so its accelerometer sees the thrust along the body z axis only.
struct LegFlight {
	float yaw{0.f};
	float force_scale{1.f};   // scales the specific force (1 = true)
	float time{0.f};

	static constexpr float kOmega = 2.f * kPi / 8.f;

	float speed() const { return 5.f - 3.f * cosf(kOmega * time); }
	float accel() const { return 3.f * kOmega * sinf(kOmega * time); }
	float pitch() const { return -atanf(accel() / kG); }
	Vector2f velocity() const { return Vector2f(cosf(yaw), sinf(yaw)) * speed(); }

	void step(EKFGSF_yaw &estimator)
	{
		const float pitch_before = pitch();
		const float thrust = sqrtf(kG * kG + accel() * accel());
		time += kDt;
		const float pitch_rate = (pitch() - pitch_before) / kDt;
		estimator.predict(Vector3f(0.f, pitch_rate * kDt, 0.f), kDt, Vector3f(0.f, 0.f, -thrust * force_scale * kDt),
				  kDt, true);
	}

	// flies for a time; the velocity is fused at 5 Hz
	void fly(EKFGSF_yaw &estimator, float seconds)
	{
		for (int i = 0; i < int(seconds / kDt); i++) {
			step(estimator);

			if (i % 20 == 0) {
				estimator.fuseVelocity(velocity(), 0.3f, true);
			}
		}
	}
};

class YawEstimatorTest : public ::testing::TestWithParam<float> {};

TEST_P(YawEstimatorTest, CompositeYawConvergesToTheHeadingOverSpeedChanges)
{
	EKFGSF_yaw estimator;
	LegFlight flight;
	flight.yaw = GetParam() * kPi / 180.f;
	flight.fly(estimator, 40.f);

	ASSERT_TRUE(estimator.isActive());
	EXPECT_LT(fabsf(matrix::wrap_pi(estimator.getYaw() - flight.yaw)), 5.f * kPi / 180.f);
	EXPECT_GT(estimator.getYawVar(), 0.f);
	EXPECT_LT(estimator.getYawVar(), 0.262f * 0.262f);

	float yaw = 0.f;
	float variance = 0.f;
	float yaws[5], vn[5], ve[5], weights[5];
	ASSERT_TRUE(estimator.getLogData(&yaw, &variance, yaws, vn, ve, weights));
	EXPECT_EQ(yaw, estimator.getYaw());
	float sum = 0.f;

	for (float w : weights) {
		EXPECT_GE(w, 0.f);
		sum += w;
	}

	EXPECT_NEAR(sum, 1.f, 1e-5f);
}

INSTANTIATE_TEST_SUITE_P(StartYaws, YawEstimatorTest, ::testing::Values(0.f, 100.f, -170.f));

TEST(YawEstimator, OnTheGroundBelowTheSpeedAccuracyItKeepsReinitialising)
{
	EKFGSF_yaw estimator;

	for (int i = 0; i < 500; i++) {
		estimator.predict(Vector3f(), kDt, Vector3f(0.f, 0.f, -kG * kDt), kDt, false);

		if (i % 20 == 0) {
			estimator.fuseVelocity(Vector2f(0.1f, -0.1f), 0.3f, false);
		}
	}

	float yaw = 1.f;
	float variance = 1.f;
	float yaws[5], vn[5], ve[5], weights[5];
	EXPECT_FALSE(estimator.isActive());
	EXPECT_FALSE(estimator.getLogData(&yaw, &variance, yaws, vn, ve, weights));
	EXPECT_EQ(yaw, 1.f); // nothing written
}

// The tilt alignment would set every reference to yaw 0, so velocity fusion waits for it.
TEST(YawEstimator, WithoutTiltAlignmentNothingIsPredictedOrFused)
{
	EKFGSF_yaw estimator;
	LegFlight flight;
	flight.force_scale = 1.3f; // outside 0.9 .. 1.1 g
	flight.fly(estimator, 10.f);

	float yaw, variance;
	float yaws[5], vn[5], ve[5], weights[5];
	EXPECT_FALSE(estimator.isActive());
	EXPECT_FALSE(estimator.getLogData(&yaw, &variance, yaws, vn, ve, weights));

	// once the force is plausible the references align and the estimator starts
	flight.force_scale = 1.f;
	flight.fly(estimator, 3.f);
	EXPECT_TRUE(estimator.isActive());
}

TEST(YawEstimator, EquallyWeightedHypothesesGiveAtLeastTheirSpread)
{
	EKFGSF_yaw estimator;

	for (int i = 0; i < 300; i++) {
		estimator.predict(Vector3f(), kDt, Vector3f(0.f, 0.f, -kG * kDt), kDt, true);
	}

	estimator.fuseVelocity(Vector2f(2.f, 0.f), 0.3f, true);  // starts
	estimator.fuseVelocity(Vector2f(2.f, 0.f), 0.3f, true);  // the same innovation for every model

	// mean squared spread of -144, -72, 0, 72, 144 degrees about 0
	const float spread = 0.2f * (2.f * powf(0.4f * kPi, 2.f) + 2.f * powf(0.8f * kPi, 2.f));
	ASSERT_TRUE(estimator.isActive());
	EXPECT_TRUE(std::isfinite(estimator.getYawVar()));
	EXPECT_GE(estimator.getYawVar(), spread);

	estimator.reset();
	EXPECT_FALSE(estimator.isActive());
	EXPECT_TRUE(std::isinf(estimator.getYawVar()));
}

// At rest, level, with a specific force of `g_scale` g, for 3 s.
void settle(EKFGSF_yaw &estimator, float g_scale = 1.f)
{
	for (int i = 0; i < 300; i++) {
		estimator.predict(Vector3f(), kDt, Vector3f(0.f, 0.f, -g_scale * kG * kDt), kDt, true);
	}
}

// The references align their tilt only to a specific force strictly between 0.9 g and 1.1 g; before that
// velocity fusion cannot start.
TEST(YawEstimatorGates, TiltAlignsWithinATenthOfGravity)
{
	const struct {
		float g_scale;
		bool aligned;
	} cases[] = {{0.89f, false}, {0.91f, true}, {1.09f, true}, {1.11f, false}};

	for (const auto &c : cases) {
		EKFGSF_yaw estimator;
		settle(estimator, c.g_scale);
		estimator.fuseVelocity(Vector2f(2.f, 0.f), 0.3f, true);
		EXPECT_EQ(estimator.isActive(), c.aligned) << c.g_scale;
	}
}

// Velocity fusion starts in air, or on the ground once the speed exceeds its accuracy; it starts from five
// hypotheses -144 .. 144 degrees, equally weighted, with a composite yaw 0 of variance (pi/2)^2.
TEST(YawEstimatorGates, VelocityFusionStartsInAirOrFasterThanTheAccuracy)
{
	const struct {
		float speed;
		float accuracy;
		bool in_air;
		bool started;
	} cases[] = {{0.29f, 0.3f, false, false}, {0.31f, 0.3f, false, true}, {0.f, 0.3f, true, true},
		{0.0099f, 0.f, false, true}, {0.5f, 0.6f, false, false}};

	for (const auto &c : cases) {
		EKFGSF_yaw estimator;
		settle(estimator);
		estimator.fuseVelocity(Vector2f(0.6f, 0.8f) * c.speed, c.accuracy, c.in_air);
		EXPECT_EQ(estimator.isActive(), c.started) << c.speed << " " << c.accuracy;

		if (!c.started) {
			continue;
		}

		EXPECT_EQ(estimator.getYaw(), 0.f);
		EXPECT_NEAR(estimator.getYawVar(), 2.4674011f, 1e-6f);
		float yaw, variance, yaws[5], vn[5], ve[5], weights[5];
		ASSERT_TRUE(estimator.getLogData(&yaw, &variance, yaws, vn, ve, weights));

		for (int i = 0; i < 5; i++) {
			EXPECT_NEAR(yaws[i], (-144.f + 72.f * i) * kPi / 180.f, 1e-5f) << i;
			EXPECT_FLOAT_EQ(weights[i], 0.2f) << i;
		}
	}
}

// The main filter's gyro bias goes into the references until velocity fusion starts, and at rest; in flight
// they keep their own. A bias of 0.04 rad/s about z turns a still vehicle's references by -0.04 rad in 1 s.
TEST(YawEstimatorGates, TheFilterGyroBiasIsTakenBeforeTheStartAndAtRest)
{
	const struct {
		const char *what;
		bool after_start;
		bool at_rest;
		float yaw_change;
	} cases[] = {{"before the start", false, false, -0.04f}, {"flying", true, false, 0.f},
		{"at rest", true, true, -0.04f}};

	for (const auto &c : cases) {
		EKFGSF_yaw estimator;
		settle(estimator);

		if (!c.after_start) {
			estimator.setGyroBias(Vector3f(0.f, 0.f, 0.04f), c.at_rest);
		}

		estimator.fuseVelocity(Vector2f(0.f, 0.f), 0.3f, true);
		ASSERT_TRUE(estimator.isActive());

		if (c.after_start) {
			estimator.setGyroBias(Vector3f(0.f, 0.f, 0.04f), c.at_rest);
		}

		for (int i = 0; i < 100; i++) {
			estimator.predict(Vector3f(), kDt, Vector3f(0.f, 0.f, -kG * kDt), kDt, true);
		}

		float yaw, variance, yaws[5], vn[5], ve[5], weights[5];
		ASSERT_TRUE(estimator.getLogData(&yaw, &variance, yaws, vn, ve, weights));
		EXPECT_NEAR(yaws[2], c.yaw_change, 1e-4f) << c.what;
	}
}

} // namespace
