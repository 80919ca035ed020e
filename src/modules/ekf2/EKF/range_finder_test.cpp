// Range finder sample checks (age, quality, tilt, limits, stuck reading, fog) and the kinematic consistency test.
#include <gtest/gtest.h>

#include <cmath>

#include "range_finder_consistency_check.h"
#include "sensor_range_finder.h"

using estimator::RangeFinderConsistencyCheck;
using estimator::sensor::rangeSample;
using estimator::sensor::SensorRangeFinder;
using matrix::Dcmf;
using matrix::Eulerf;

namespace
{

class RangeSensorTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		_sensor.setLimits(0.1f, 20.f);
		_sensor.setQualityHysteresis(1.f);
	}

	// A sample `age_us` old at `now`, checked at the given attitude; returns whether it is valid.
	bool feed(uint64_t now, float rng, int8_t quality = 100, uint64_t age_us = 0, const Dcmf &R = Dcmf())
	{
		*_sensor.getSampleAddress() = rangeSample{now - age_us, rng, quality};
		_sensor.setDataReadiness(true);
		_sensor.runChecks(now, R);
		return _sensor.isDataHealthy();
	}

	// good samples at 20 Hz, slowly changing
	uint64_t warmUp(uint64_t start, float seconds, float rng = 3.f)
	{
		uint64_t t = start;

		for (int i = 0; i < int(seconds * 20.f); i++) {
			t += 50000;
			feed(t, rng + 0.02f * float(i % 7));
		}

		return t;
	}

	SensorRangeFinder _sensor;
};

TEST_F(RangeSensorTest, SampleChecksTable)
{
	struct Case {
		const char *name;
		float rng;
		int8_t quality;
		uint64_t age_us;
		float roll_deg;
		bool valid;
	};
	const Case cases[] {
		{"good", 3.f, 100, 0, 0.f, true},
		{"unknown quality", 3.f, -1, 0, 0.f, true},
		{"old sample", 3.f, 100, 450000, 0.f, false},
		{"above maximum", 25.f, 100, 0, 0.f, false},
		{"below minimum", 0.05f, 100, 0, 0.f, false},
		{"zero", 0.f, 100, 0, 0.f, false},
		{"negative", -2.f, 100, 0, 0.f, false},
		{"NaN", NAN, 100, 0, 0.f, false},
		{"infinite", INFINITY, 100, 0, 0.f, false},
		{"bad quality", 3.f, 0, 0, 0.f, false},
		{"tilted 40 deg", 3.f, 100, 0, 40.f, true},
		{"tilted 50 deg", 3.f, 100, 0, 50.f, false},
	};

	for (const Case &c : cases) {
		SensorRangeFinder fresh;
		_sensor = fresh;
		SetUp();
		const uint64_t t = warmUp(1000000, 2.f);
		const Dcmf R(Eulerf(c.roll_deg * 0.017453292f, 0.f, 0.f));
		EXPECT_EQ(feed(t + 50000, c.rng, c.quality, c.age_us, R), c.valid) << c.name;
		EXPECT_NEAR(_sensor.getCosTilt(), cosf(c.roll_deg * 0.017453292f), 1e-5f) << c.name;
	}
}

TEST_F(RangeSensorTest, BadQualityHoldsTheSamplesBackForTheHysteresisTime)
{
	uint64_t t = warmUp(1000000, 2.f);
	EXPECT_FALSE(feed(t += 50000, 3.f, 0));

	// good quality again: 1 s must pass
	int valid_after_us = -1;

	for (int i = 1; i <= 30 && valid_after_us < 0; i++) {
		if (feed(t + uint64_t(i) * 50000, 3.f + 0.05f * float(i % 3))) {
			valid_after_us = i * 50000;
		}
	}

	EXPECT_EQ(valid_after_us, 1050000);
}

TEST_F(RangeSensorTest, SamplesThatStopArrivingMakeTheSensorSilent)
{
	const uint64_t t = warmUp(1000000, 2.f);
	EXPECT_TRUE(_sensor.isRegularlySendingData());
	_sensor.setDataReadiness(false);
	_sensor.runChecks(t + 350000, Dcmf());
	EXPECT_TRUE(_sensor.isRegularlySendingData());
	_sensor.runChecks(t + 450000, Dcmf());
	EXPECT_FALSE(_sensor.isRegularlySendingData());
	EXPECT_FALSE(_sensor.isDataHealthy());
}

TEST_F(RangeSensorTest, PitchOffsetTiltsTheSensorAxis)
{
	_sensor.setPitchOffset(0.5236f);   // 30 deg forward
	warmUp(1000000, 1.f);
	EXPECT_TRUE(feed(2000000, 4.f));
	EXPECT_NEAR(_sensor.getDistBottom(), 4.f * cosf(0.5236f), 1e-4f);

	// pitched down by the same angle the axis points straight down
	EXPECT_TRUE(feed(2050000, 4.f, 100, 0, Dcmf(Eulerf(0.f, -0.5236f, 0.f))));
	EXPECT_NEAR(_sensor.getDistBottom(), 4.f, 1e-4f);
}

TEST_F(RangeSensorTest, AReadingThatStaysTheSameAfterLosingValidityIsStuck)
{
	uint64_t t = warmUp(1000000, 2.f);

	// out of range for 11 s
	for (int i = 0; i < 220; i++) {
		EXPECT_FALSE(feed(t += 50000, 30.f));
	}

	for (int i = 0; i < 40; i++) {
		EXPECT_FALSE(feed(t += 50000, 2.f));
	}

	EXPECT_TRUE(_sensor.isStuckDetected());

	// a real change frees it within two samples
	feed(t += 50000, 2.5f);
	EXPECT_TRUE(feed(t += 50000, 2.5f));
	EXPECT_FALSE(_sensor.isStuckDetected());
}

TEST_F(RangeSensorTest, FogBlocksASuddenDropUntilTheMedianClearsTwiceTheFogDistance)
{
	_sensor.setMaxFogDistance(1.f);
	uint64_t t = warmUp(1000000, 1.f, 4.f);

	for (int i = 0; i < 3; i++) {
		feed(t += 50000, 0.5f);
	}

	EXPECT_TRUE(_sensor.isBlocked());
	EXPECT_FALSE(feed(t += 50000, 0.5f));

	// the median climbs back: 1.8 m is not enough, 2.2 m is (once it is the median)
	for (int i = 0; i < 5; i++) {
		EXPECT_FALSE(feed(t += 50000, 1.8f));
	}

	for (int i = 0; i < 2; i++) {
		EXPECT_FALSE(feed(t += 50000, 2.2f));
	}

	EXPECT_TRUE(feed(t += 50000, 2.2f));
	EXPECT_FALSE(_sensor.isBlocked());

	// a slow descent into short range is no fog
	for (int i = 0; i < 60; i++) {
		EXPECT_TRUE(feed(t += 50000, 2.2f - 0.03f * float(i))) << i;
	}
}

TEST(RangeConsistencyTest, AJumpWithoutVerticalSpeedIsInconsistentUntilAClimbAgreesAgain)
{
	RangeFinderConsistencyCheck check;
	check.setGate(1.f);
	const float var = 0.01f;
	uint64_t t = 1000000;
	float dist = 3.f;

	for (int i = 0; i < 40; i++) {
		check.update(dist, var, 0.f, 0.01f, false, t += 100000);
	}

	EXPECT_TRUE(check.isKinematicallyConsistent());

	// 1 m within 0.1 s while the vertical speed is zero
	dist += 1.f;
	check.update(dist, var, 0.f, 0.01f, false, t += 100000);
	EXPECT_LE(check.getSignedTestRatioLpf(), -1.f);
	EXPECT_FALSE(check.isKinematicallyConsistent());

	// hovering does not restore it; a climb at 1 m/s that the range follows does, at least 1 s later
	for (int i = 0; i < 10; i++) {
		check.update(dist, var, 0.f, 0.01f, false, t += 100000);
	}

	EXPECT_FALSE(check.isKinematicallyConsistent());
	const uint64_t climb_start = t;
	uint64_t consistent_at = 0;

	for (int i = 0; i < 60 && consistent_at == 0; i++) {
		dist += 0.1f;
		check.update(dist, var, -1.f, 0.01f, false, t += 100000);

		if (check.isKinematicallyConsistent()) {
			consistent_at = t;
		}
	}

	ASSERT_NE(consistent_at, 0u);
	EXPECT_GE(consistent_at - climb_start, 1000000u);
	EXPECT_LE(consistent_at - climb_start, 3000000u);
}

TEST(RangeConsistencyTest, HorizontalMotionKeepsAJumpFromMarkingTheSensorInconsistent)
{
	RangeFinderConsistencyCheck check;
	check.setGate(1.f);
	uint64_t t = 1000000;

	for (int i = 0; i < 40; i++) {
		check.update(3.f, 0.01f, 0.f, 0.01f, true, t += 100000);
	}

	check.update(4.f, 0.01f, 0.f, 0.01f, true, t += 100000);
	EXPECT_LE(check.getSignedTestRatioLpf(), -1.f);
	EXPECT_TRUE(check.isKinematicallyConsistent());
}

} // namespace
