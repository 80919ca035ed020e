#include <gtest/gtest.h>

#include <cmath>

#include "gnss_checks.h"

using estimator::GnssChecks;
using estimator::GnssChecksMask;
using estimator::gnssSample;
using matrix::Vector3f;

namespace
{

constexpr double kLat0 = 47.397742;
constexpr double kLon0 = 8.545594;
constexpr uint64_t kSampleUs = 200000; // 5 Hz

class GnssChecksTest : public ::testing::Test
{
protected:
	// A good sample at north/east/down offset (m) from the field, at time t.
	gnssSample sample(uint64_t t, float north = 0.f, float east = 0.f, float down = 0.f) const
	{
		gnssSample s{};
		s.time_us = t;
		_ref.reproject(north, east, s.lat, s.lon);
		s.alt = 488.f - down;
		s.hacc = 1.f;
		s.vacc = 1.5f;
		s.sacc = 0.2f;
		s.fix_type = 3;
		s.nsats = 12;
		s.pdop = 1.2f;
		return s;
	}

	bool runFor(uint64_t from, uint64_t to)
	{
		bool passed = false;

		for (uint64_t t = from; t <= to; t += kSampleUs) {
			passed = _checks.run(sample(t), t);
		}

		return passed;
	}

	estimator::parameters _params{};
	estimator::filter_control_status_u _status{};
	GnssChecks _checks{_params, _status};
	MapProjection _ref{kLat0, kLon0};
};

TEST_F(GnssChecksTest, EachInitialCheckFailsJustBeyondItsLimit)
{
	struct Case {
		const char *name;
		void (*edit)(gnssSample &);
		bool recorded;   // the failure bit is set
		bool blocks;     // and the checks fail
		uint16_t bit;
	};

	const Case cases[] = {
		{"fix 3 passes", [](gnssSample & s) { s.fix_type = 3; }, false, false, 1u << 0},
		{"fix 2 fails", [](gnssSample & s) { s.fix_type = 2; }, true, true, 1u << 0},
		{"latitude beyond 90 fails", [](gnssSample & s) { s.lat = 90.5; }, true, true, 1u << 0},
		{"NaN longitude fails", [](gnssSample & s) { s.lon = NAN; }, true, true, 1u << 0},
		{"6 satellites pass", [](gnssSample & s) { s.nsats = 6; }, false, false, 1u << 1},
		{"5 satellites fail", [](gnssSample & s) { s.nsats = 5; }, true, true, 1u << 1},
		{"pdop 2.5 passes", [](gnssSample & s) { s.pdop = 2.5f; }, false, false, 1u << 2},
		{"pdop 2.51 fails", [](gnssSample & s) { s.pdop = 2.51f; }, true, true, 1u << 2},
		{"NaN pdop fails", [](gnssSample & s) { s.pdop = NAN; }, true, true, 1u << 2},
		{"hacc 3 passes", [](gnssSample & s) { s.hacc = 3.f; }, false, false, 1u << 3},
		{"hacc 3.01 fails", [](gnssSample & s) { s.hacc = 3.01f; }, true, true, 1u << 3},
		{"negative hacc fails", [](gnssSample & s) { s.hacc = -1.f; }, true, true, 1u << 3},
		{"NaN hacc fails", [](gnssSample & s) { s.hacc = NAN; }, true, true, 1u << 3},
		{"vacc 5 passes", [](gnssSample & s) { s.vacc = 5.f; }, false, false, 1u << 4},
		{"vacc 5.01 fails", [](gnssSample & s) { s.vacc = 5.01f; }, true, true, 1u << 4},
		{"sacc 0.5 passes", [](gnssSample & s) { s.sacc = 0.5f; }, false, false, 1u << 5},
		{"sacc 0.51 fails", [](gnssSample & s) { s.sacc = 0.51f; }, true, true, 1u << 5},
		{"infinite sacc fails", [](gnssSample & s) { s.sacc = INFINITY; }, true, true, 1u << 5},
		{"down speed of 100 m/s passes", [](gnssSample & s) { s.vel = Vector3f(0.f, 0.f, 100.f); }, false, false, 1u << 9},
		{"down speed of 100.5 m/s fails", [](gnssSample & s) { s.vel = Vector3f(0.f, 0.f, -100.5f); }, true, true, 1u << 9},
		{"spoofing fails", [](gnssSample & s) { s.spoofed = true; }, true, true, 1u << 10},
		{"jamming is recorded but not enabled", [](gnssSample & s) { s.jammed = true; }, true, false, 1u << 11},
	};

	for (const Case &c : cases) {
		GnssChecks checks{_params, _status};
		gnssSample s = sample(1000000);
		c.edit(s);
		EXPECT_EQ(checks.runInitialFixChecks(s), !c.blocks) << c.name;
		EXPECT_EQ(checks.getFailStatus().value, c.recorded ? c.bit : 0) << c.name;
	}
}

TEST_F(GnssChecksTest, SpeedLimitFailsEvenWhileMovingOnTheGround)
{
	_params.ekf2_vel_lim = 20.f;
	gnssSample s = sample(1000000);
	s.vel = Vector3f(14.f, 14.f, 0.f); // 19.8 m/s
	EXPECT_TRUE(_checks.runInitialFixChecks(s));
	s.vel = Vector3f(14.2f, 14.2f, 0.f); // 20.08 m/s
	EXPECT_FALSE(_checks.runInitialFixChecks(s));
	EXPECT_TRUE(_checks.getFailStatus().flags.hspeed);
	EXPECT_FALSE(_checks.getFailStatus().flags.vspeed);
	s.vel = Vector3f(0.f, 0.f, -20.5f);
	_checks.reset();
	EXPECT_FALSE(_checks.runInitialFixChecks(s));
	EXPECT_TRUE(_checks.getFailStatus().flags.vspeed);
}

TEST_F(GnssChecksTest, MaskDecidesWhichRecordedFailuresBlock)
{
	gnssSample s = sample(1000000);
	s.jammed = true;
	_params.ekf2_gps_check = 2047 | int32_t(GnssChecksMask::kJammed);
	EXPECT_FALSE(_checks.runInitialFixChecks(s));

	s.jammed = false;
	s.nsats = 3;
	_params.ekf2_gps_check = 2047 & ~int32_t(GnssChecksMask::kNsats);
	EXPECT_TRUE(_checks.runInitialFixChecks(s));
	EXPECT_TRUE(_checks.getFailStatus().flags.nsats);
}

TEST_F(GnssChecksTest, HealthTimeOnTheGroundAndRequalificationInTheAir)
{
	_status.flags.vehicle_at_rest = true;
	// The health time counts from the first sample; a pass needs more than 10 s of passing samples.
	EXPECT_FALSE(runFor(1000000, 11000000));
	EXPECT_FALSE(_checks.initialChecksPassed());
	EXPECT_TRUE(runFor(11200000, 11200000));
	EXPECT_TRUE(_checks.initialChecksPassed());
	EXPECT_EQ(_checks.getLastPassUs(), 11200000u);

	// One failing sample on the ground restarts the count.
	gnssSample bad = sample(12000000);
	bad.nsats = 4;
	EXPECT_FALSE(_checks.run(bad, 12000000));
	EXPECT_FALSE(_checks.initialChecksPassed());
	EXPECT_FALSE(runFor(12200000, 22000000));
	EXPECT_TRUE(runFor(22200000, 22200000));

	// In flight: reduced checks; after a failure 1 s (a tenth of the health time, at least 1 s) to re-qualify.
	_status.flags.in_air = true;
	_status.flags.vehicle_at_rest = false;
	bad = sample(30000000);
	bad.hacc = 51.f;
	EXPECT_FALSE(_checks.run(bad, 30000000));
	EXPECT_TRUE(_checks.initialChecksPassed());
	EXPECT_FALSE(runFor(30200000, 31000000));
	EXPECT_TRUE(runFor(31200000, 31200000));

	// 5 satellites and hacc 40 m do not matter in flight, a 2-D fix does even with EKF2_REQ_FIX 2.
	_params.ekf2_req_fix = 2;
	gnssSample weak = sample(31400000);
	weak.nsats = 5;
	weak.hacc = 40.f;
	EXPECT_TRUE(_checks.run(weak, 31400000));
	weak.fix_type = 2;
	EXPECT_FALSE(_checks.run(weak, 31600000));
	EXPECT_TRUE(_checks.getFailStatus().flags.fix);

	// Landing: the full qualification applies again.
	_status.flags.in_air = false;
	EXPECT_FALSE(runFor(32000000, 32000000));
	EXPECT_FALSE(_checks.initialChecksPassed());
}

TEST_F(GnssChecksTest, ShortHealthTimeStillNeedsOneSecondInTheAir)
{
	_params.min_health_time_us = 2000000;
	EXPECT_TRUE(runFor(1000000, 3200000));
	_status.flags.in_air = true;
	gnssSample bad = sample(4000000);
	bad.spoofed = true;
	EXPECT_FALSE(_checks.run(bad, 4000000));
	EXPECT_FALSE(runFor(4200000, 5000000));
	EXPECT_TRUE(runFor(5200000, 5200000));
}

// A receiver at rest whose position walks north at 0.3 m/s and down at 0.1 m/s, reporting zero velocity.
TEST_F(GnssChecksTest, DriftFiltersFollowAFirstOrderResponseOverTenSeconds)
{
	_status.flags.vehicle_at_rest = true;
	const float rate_n = 0.3f;
	const float rate_d = 0.1f;
	uint64_t t = 1000000;
	_checks.run(sample(t), t);

	float expected = 0.f;

	for (int i = 1; i <= 50; i++) {
		t += kSampleUs;
		const float sec = float(i) * 0.2f;
		_checks.run(sample(t, rate_n * sec, 0.f, rate_d * sec), t);
		expected = 0.98f * expected + 0.02f;
	}

	// 1 - 0.98^50 of the rate after 10 s.
	EXPECT_NEAR(_checks.horizontal_position_drift_rate_m_s(), rate_n * expected, 0.003f);
	EXPECT_NEAR(_checks.vertical_position_drift_rate_m_s(), rate_d * expected, 0.002f);
	EXPECT_TRUE(_checks.getFailStatus().flags.hdrift);   // 0.19 > 0.1
	EXPECT_FALSE(_checks.getFailStatus().flags.vdrift);  // 0.064 < 0.2
	EXPECT_NEAR(_checks.filtered_horizontal_velocity_m_s(), 0.f, 1e-6f);
	EXPECT_FALSE(_checks.passed());
}

TEST_F(GnssChecksTest, ReportedVelocityOffsetSetsTheSpeedBitsAndIsClamped)
{
	_status.flags.vehicle_at_rest = true;
	uint64_t t = 1000000;

	for (int i = 0; i <= 50; i++, t += kSampleUs) {
		gnssSample s = sample(t);
		s.vel = Vector3f(5.f, 0.f, -0.5f); // north clamped to 1 m/s, down to 2 m/s
		_checks.run(s, t);
	}

	// The first sample is 1 s after the (unset) reference time: k = 0.1, then 0.02 per sample.
	const float expected = 1.f - 0.9f * std::pow(0.98f, 50.f);
	EXPECT_NEAR(_checks.filtered_horizontal_velocity_m_s(), 1.f * expected, 0.005f);
	EXPECT_TRUE(_checks.getFailStatus().flags.hspeed);
	EXPECT_TRUE(_checks.getFailStatus().flags.vspeed); // 0.5 x 0.64 = 0.32 > 0.2
}

TEST_F(GnssChecksTest, SampleGapsAreClampedInTheDriftFilter)
{
	_status.flags.vehicle_at_rest = true;
	_checks.run(sample(1000000), 1000000);
	// 20 s later, 5 m north: dt is taken as 10 s, so k = 1 and the rate is 5 m / 10 s.
	_checks.run(sample(21000000, 5.f), 21000000);
	EXPECT_NEAR(_checks.horizontal_position_drift_rate_m_s(), 0.5f, 1e-3f);

	// 0.1 ms later, 0.0001 m further: dt is taken as 1 ms (k = 1e-4), rate 0.1 m/s.
	_checks.run(sample(21000100, 5.0001f), 21000100);
	EXPECT_NEAR(_checks.horizontal_position_drift_rate_m_s(), 0.5f * (1.f - 1e-4f) + 0.1f * 1e-4f, 2e-4f);
}

TEST_F(GnssChecksTest, MovingOnTheGroundKeepsTheDriftBitsAndFlightClearsThem)
{
	_status.flags.vehicle_at_rest = true;
	uint64_t t = 1000000;

	for (int i = 0; i <= 50; i++, t += kSampleUs) {
		_checks.run(sample(t, 0.5f * float(i) * 0.2f), t);
	}

	ASSERT_TRUE(_checks.getFailStatus().flags.hdrift);

	_status.flags.vehicle_at_rest = false;
	EXPECT_FALSE(_checks.run(sample(t), t));
	EXPECT_TRUE(_checks.getFailStatus().flags.hdrift);
	EXPECT_TRUE(std::isnan(_checks.horizontal_position_drift_rate_m_s()));

	_status.flags.in_air = true;
	t += kSampleUs;
	EXPECT_FALSE(_checks.run(sample(t), t)); // initial checks never passed
	EXPECT_FALSE(_checks.getFailStatus().flags.hdrift);
}

TEST_F(GnssChecksTest, BrokenSampleNeitherPassesNorPoisonsTheFilters)
{
	_status.flags.vehicle_at_rest = true;
	uint64_t t = 1000000;
	_checks.run(sample(t), t);
	gnssSample bad = sample(t + kSampleUs);
	bad.lat = NAN;
	bad.vel(0) = NAN;
	EXPECT_FALSE(_checks.run(bad, t + kSampleUs));
	EXPECT_TRUE(_checks.getFailStatus().flags.fix);

	// The good samples that follow qualify in the usual time with finite rates.
	EXPECT_FALSE(runFor(t + 2 * kSampleUs, t + 10200000));
	EXPECT_TRUE(runFor(t + 10400000, t + 10400000));
	EXPECT_TRUE(std::isfinite(_checks.horizontal_position_drift_rate_m_s()));
	EXPECT_LT(_checks.horizontal_position_drift_rate_m_s(), 1e-3f);
}

TEST_F(GnssChecksTest, SamplesWithoutAFixNeitherFeedNorAnchorTheDriftFilters)
{
	// a receiver before its first fix: fix type 0 at 0 N 0 E, then its fix at the field
	_status.flags.vehicle_at_rest = true;
	uint64_t t = 1000000;

	for (int i = 0; i < 10; i++, t += kSampleUs) {
		gnssSample none = sample(t);
		none.fix_type = 0;
		none.lat = 0.0;
		none.lon = 0.0;
		none.alt = 0.f;
		EXPECT_FALSE(_checks.run(none, t));
	}

	EXPECT_TRUE(_checks.getFailStatus().flags.fix);
	EXPECT_FALSE(runFor(t, t + 9600000));
	EXPECT_TRUE(runFor(t + 9800000, t + 10400000));   // the usual health time from the first fix
	EXPECT_LT(_checks.horizontal_position_drift_rate_m_s(), 1e-3f);
	EXPECT_LT(_checks.vertical_position_drift_rate_m_s(), 1e-3f);
}

} // namespace
