/*
 * Checks the scalar filter's gate, boosted process noise and variance limits against numbers
 * worked out by hand, then the height and position estimators built for it. The height estimator
 * keeps a reference to the reference sensor, so its test switches sensors by assigning to a local
 * variable.
 */
#include <gtest/gtest.h>

#include "height_bias_estimator.h"
#include "position_bias_estimator.h"

using estimator::HeightSensor;

TEST(BiasEstimator, GateAcceptsInsideAndRejectsOutside)
{
	// variance 1 + measurement variance 1, gate 3: limit innovation sqrt(18) = 4.243
	BiasEstimator accepted(0.f, 1.f);
	// 4.2 squared is 17.64, over 18 gives 0.98. The gain is 1 / 2, so the bias moves to 2.1 and
	// the variance halves.
	accepted.fuseBias(4.2f, 1.f);
	EXPECT_NEAR(accepted.getStatus().innov_test_ratio, 0.98f, 1e-4f);
	EXPECT_FLOAT_EQ(accepted.getBias(), 2.1f);
	EXPECT_FLOAT_EQ(accepted.getBiasVar(), 0.5f);

	BiasEstimator rejected(0.f, 1.f);
	// 18.49 / 18 is just above 1: the state stays, yet the status still reports the innovation.
	rejected.fuseBias(4.3f, 1.f);
	EXPECT_FLOAT_EQ(rejected.getBias(), 0.f);
	EXPECT_FLOAT_EQ(rejected.getBiasVar(), 1.f);
	EXPECT_FLOAT_EQ(rejected.getStatus().innov, 4.3f);
	EXPECT_GT(rejected.getStatus().innov_test_ratio, 1.f);
}

TEST(BiasEstimator, OneSignedInnovationsBoostProcessNoise)
{
	BiasEstimator est(0.f, 0.f);
	est.setProcessNoiseSpectralDensity(0.001f); // psd 1e-6
	const float dt = 0.01f;

	// tiny positive innovations for 11 s keep the filtered ratio small but the sign constant
	for (int i = 0; i < 1100; i++) {
		est.predict(dt);
		// The large measurement variance keeps the gain tiny; after more than 10 s without a
		// negative innovation the boost sets in.
		est.fuseBias(est.getBias() + 1e-6f, 100.f);
	}

	const float var_before = est.getBiasVar();
	est.predict(dt);
	EXPECT_NEAR(est.getBiasVar() - var_before, 1e-6f * dt * 1000.f, 1e-9f);

	// a negative innovation ends the boost
	est.fuseBias(est.getBias() - 1e-6f, 100.f);
	const float var_after_negative = est.getBiasVar();
	est.predict(dt);
	EXPECT_NEAR(est.getBiasVar() - var_after_negative, 1e-6f * dt, 1e-10f);
}

TEST(BiasEstimator, VarianceStaysWithinLimits)
{
	BiasEstimator est(0.f, 0.f);
	est.setMaxStateNoise(0.5f);
	est.predict(0.01f);
	EXPECT_GE(est.getBiasVar(), 1e-8f);

	// Each step would add 100 * 100 * 0.01 = 100, so the first one already reaches the limit of
	// 0.5 squared.
	est.setProcessNoiseSpectralDensity(100.f);

	for (int i = 0; i < 100; i++) {
		est.predict(0.01f);
	}

	EXPECT_FLOAT_EQ(est.getBiasVar(), 0.25f);

	for (int i = 0; i < 100; i++) {
		// A measurement variance of 0 is raised to 1e-4 inside, so the division stays defined.
		est.fuseBias(0.f, 0.f);
	}

	EXPECT_GE(est.getBiasVar(), 1e-8f);
}

TEST(HeightBiasEstimator, IgnoredWhileReferenceOrInactive)
{
	HeightSensor reference = HeightSensor::BARO;
	HeightBiasEstimator baro(HeightSensor::BARO, reference);
	baro.setFusionActive();
	baro.predict(0.01f);
	baro.fuseBias(1.f, 0.1f);
	EXPECT_FLOAT_EQ(baro.getBias(), 0.f);
	EXPECT_FLOAT_EQ(baro.getBiasVar(), 0.f);

	HeightBiasEstimator gnss(HeightSensor::GNSS, reference);
	gnss.fuseBias(1.f, 0.1f); // inactive
	EXPECT_FLOAT_EQ(gnss.getBias(), 0.f);

	gnss.setFusionActive();
	// The variance starts at 0, and without this step the gain would be 0 and the bias could not
	// move.
	gnss.predict(0.01f);
	gnss.fuseBias(0.001f, 0.1f);
	EXPECT_GT(gnss.getBias(), 0.f);

	// the reference follows the filter's member
	reference = HeightSensor::GNSS;
	const float bias = gnss.getBias();
	gnss.fuseBias(1.f, 0.1f);
	EXPECT_FLOAT_EQ(gnss.getBias(), bias);
}

TEST(PositionBiasEstimator, ActsOnBothAxes)
{
	estimator::PositionSensor reference = estimator::PositionSensor::GNSS;
	PositionBiasEstimator ev(estimator::PositionSensor::EV, reference);
	EXPECT_FLOAT_EQ(ev.getBiasVar()(0), 0.1f);
	ev.setFusionActive();
	ev.fuseBias(matrix::Vector2f(0.2f, -0.2f), matrix::Vector2f(0.1f, 0.1f));
	// Equal variances of 0.1 give a gain of one half on each axis.
	EXPECT_FLOAT_EQ(ev.getBias(0), 0.1f);
	EXPECT_FLOAT_EQ(ev.getBias(1), -0.1f);
}
