// Performance model figures: weight, load factor, flaps and density corrections, and the sanity events.

#include <gtest/gtest.h>

#include "PerformanceModel.hpp"

#include <kav_platform_common/events.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <vidi/Subscription.hpp>
#include <world/environment.h>

#include <cmath>
#include <vector>

namespace
{

// Gives each test its own model and event subscription. Parameters are changed through set, and
// sanityEvents reads back what runSanityChecks has sent.
class PerformanceModelTest : public testing::Test
{
protected:
	void SetUp() override
	{
		param_test::start();
		param_test::reset_store();
		_events.subscribe();
		event_s e{};

		// Discards events already waiting, so that sanityEvents returns only those sent during the
		// test.
		while (_events.update(&e)) {}
	}

	void set(const char *name, float value)
	{
		// A failed assertion leaves only this helper, not the calling test, and the model then
		// keeps its earlier parameters.
		ASSERT_EQ(param_test::set_float(name, value), 0) << name;
		// The model works on its loaded parameter values, so a write must be followed by an update
		// before the next expectation.
		_model.updateParameters();
	}

	// Reading consumes the events: each call returns the ids received since the last one, in order
	// of arrival.
	std::vector<uint32_t> sanityEvents()
	{
		std::vector<uint32_t> ids;
		event_s e{};

		while (_events.update(&e)) { ids.push_back(e.id); }

		return ids;
	}

	PerformanceModel _model{nullptr};
	vIDI::Subscription _events{ORB_ID(event)};
};

TEST_F(PerformanceModelTest, DefaultsAndWeight)
{
	_model.updateParameters();
	EXPECT_FLOAT_EQ(_model.getWeightRatio(), 1.f);
	EXPECT_FLOAT_EQ(_model.getCalibratedTrimAirspeed(), 15.f);
	EXPECT_FLOAT_EQ(_model.getMaximumCalibratedAirspeed(), 20.f);

	// Ratio 0.5 scales both airspeeds by 0.7071: trim 15 becomes 10.61 and minimum 10 becomes
	// 7.07.
	struct Case {
		float base, gross, ratio, trim, min_airspeed;
	} cases[] = {
		{1.f, 3.f, 2.f, 20.f, 14.142136f},          // ratio limited to 2; trim 21.2 limited to the maximum
		{2.f, 1.f, 0.5f, 10.606602f, 7.0710678f},
		{2.5f, 2.5f, 1.f, 15.f, 10.f},
		{-1.f, 3.f, 1.f, 15.f, 10.f},               // base not given
	};

	// Each pass writes both weights, so no case depends on the one before it.
	for (const Case &c : cases) {
		set("WEIGHT_BASE", c.base);
		set("WEIGHT_GROSS", c.gross);
		EXPECT_NEAR(_model.getWeightRatio(), c.ratio, 1e-6f) << c.base << " " << c.gross;
		EXPECT_NEAR(_model.getCalibratedTrimAirspeed(), c.trim, 1e-4f) << c.base << " " << c.gross;
		EXPECT_NEAR(_model.getMinimumCalibratedAirspeed(1.f, 0.f), c.min_airspeed, 1e-4f);
	}
}

TEST_F(PerformanceModelTest, MinimumAirspeedLoadFactorAndFlaps)
{
	set("FW_AIRSPD_FLP_SC", 0.8f);
	// Half flaps with scale 0.8 give the factor 1 - 0.5 + 0.8 * 0.5 = 0.9, hence 9 m/s from a
	// minimum of 10.
	struct Case {
		float load_factor, flaps, expected;
	} cases[] = {
		{1.f, 0.f, 10.f},
		{2.f, 0.f, 14.142136f},     // 60 degree bank
		{1.f, 1.f, 8.f},            // full flaps
		{1.f, 0.5f, 9.f},
		{0.f, 0.f, 10.f * sqrtf(FLT_EPSILON)},
	};

	for (const Case &c : cases) {
		// The zero load factor case expects about 0.0035 m/s, well above the tolerance, so a
		// result of exactly zero would fail.
		EXPECT_NEAR(_model.getMinimumCalibratedAirspeed(c.load_factor, c.flaps), c.expected, 1e-4f)
				<< c.load_factor << " " << c.flaps;
	}
}

TEST_F(PerformanceModelTest, DensityAndTrimThrottle)
{
	_model.updateParameters();
	// sqrt(1.225 / 0.9) = sqrt(1.3611) = 1.1667.
	EXPECT_NEAR(PerformanceModel::getAirDensityThrottleScale(0.9f), 1.1666667f, 1e-5f);
	EXPECT_FLOAT_EQ(PerformanceModel::getAirDensityThrottleScale(NAN), 1.f);
	EXPECT_FLOAT_EQ(PerformanceModel::getAirDensityThrottleScale(1.5f), 1.f);
	// Density 0.1 is first raised to 0.3639, which gives the largest scale.
	EXPECT_NEAR(PerformanceModel::getAirDensityThrottleScale(0.1f), 1.8347505f, 1e-5f);
	EXPECT_FLOAT_EQ(PerformanceModel::sanitiseAirDensity(0.1f), 0.3639f);

	// No airspeed breakpoints: trim throttle everywhere.
	EXPECT_FLOAT_EQ(_model.getTrimThrottleForCalibratedAirspeed(11.f), 0.6f);
	EXPECT_FLOAT_EQ(_model.getTrimThrottleForCalibratedAirspeed(19.f), 0.6f);

	set("FW_THR_ASPD_MIN", 0.4f);
	set("FW_THR_ASPD_MAX", 0.9f);
	// The slopes differ on the two sides of trim, 0.04 below and 0.06 above, so using the wrong
	// side shows: 17.5 m/s gives 0.6 + 2.5 * 0.06 = 0.75. NaN falls back to trim.
	struct Case {
		float cas, expected;
	} cases[] = {{10.f, 0.4f}, {12.5f, 0.5f}, {15.f, 0.6f}, {17.5f, 0.75f}, {20.f, 0.9f}, {NAN, 0.6f}};

	for (const Case &c : cases) {
		EXPECT_NEAR(_model.getTrimThrottleForCalibratedAirspeed(c.cas), c.expected, 1e-5f) << c.cas;
	}

	// 0.6 * 1.1667 = 0.7 passes the limits of the first call; the second call cuts it to 0.65.
	EXPECT_NEAR(_model.getTrimThrottle(0.f, 1.f, 15.f, 0.9f), 0.7f, 1e-5f);
	EXPECT_FLOAT_EQ(_model.getTrimThrottle(0.f, 0.65f, 15.f, 0.9f), 0.65f);

	// A degenerate breakpoint (trim airspeed = minimum) gives no finite slope: trim throttle.
	set("FW_AIRSPD_MIN", 15.f);
	// 12 m/s is still below trim and FW_THR_ASPD_MIN is still 0.4, so the lower branch is entered
	// and its slope becomes 0.2 / 0.
	EXPECT_FLOAT_EQ(_model.getTrimThrottleForCalibratedAirspeed(12.f), 0.6f);
}

TEST_F(PerformanceModelTest, ClimbAndSinkWithCeiling)
{
	_model.updateParameters();
	EXPECT_FLOAT_EQ(_model.getMaximumClimbRate(0.5f), 5.f) << "no ceiling: no density scaling";
	EXPECT_NEAR(_model.getMinimumSinkRate(0.9f), 2.f * sqrtf(1.225f / 0.9f), 1e-5f);
	EXPECT_FLOAT_EQ(_model.getMinimumSinkRate(NAN), 2.f);

	set("FW_SERVICE_CEIL", 5000.f);
	// The reference density comes from a different function than the one the model calls. With a
	// slope near 9.2, a density difference of 0.001 moves the climb rate by about 0.009, just
	// inside the 0.01 tolerance below.
	const float rho_ceiling = float(kav::world::standard_atmosphere(5000.).density);   // about 0.736
	// Halfway in density is halfway in climb rate: (5 + 0.5) / 2 = 2.75.
	const float rho_half = 0.5f * (1.225f + rho_ceiling);
	struct Case {
		float rho, expected;
	} cases[] = {
		{1.225f, 5.f}, {1.3f, 5.f}, {rho_ceiling, 0.5f}, {rho_half, 2.75f}, {0.4f, 0.5f}, {NAN, 5.f},
	};

	for (const Case &c : cases) {
		EXPECT_NEAR(_model.getMaximumClimbRate(c.rho), c.expected, 0.01f) << c.rho;
	}

	set("WEIGHT_BASE", 2.f);
	set("WEIGHT_GROSS", 3.f);
	// The ceiling is still set, but at sea-level density its term is zero, so only the weight
	// ratio of 1.5 acts.
	EXPECT_NEAR(_model.getMaximumClimbRate(1.225f), 5.f / 1.5f, 1e-5f);
	EXPECT_NEAR(_model.getMinimumSinkRate(1.225f), 2.f * sqrtf(1.5f), 1e-5f);
}

TEST_F(PerformanceModelTest, SanityChecks)
{
	_model.updateParameters();
	EXPECT_TRUE(_model.runSanityChecks());
	EXPECT_TRUE(sanityEvents().empty());

	// The ids are formed from the event names, so these strings must stay equal to those in
	// runSanityChecks.
	const uint32_t minmax = events::ID("fixedwing_position_control_conf_invalid_airspeed");
	const uint32_t bounds = events::ID("fixedwing_position_control_conf_invalid_airspeed_bounds");
	const uint32_t trim = events::ID("fixedwing_position_control_conf_invalid_trim_bounds");
	const uint32_t stall = events::ID("fixedwing_position_control_conf_invalid_stall");

	// The ids are listed in the order the checks run, because comparing vectors compares order
	// too. In the first case, maximum 8 is below minimum 10 and trim 15 is above the maximum, so
	// two events are due.
	struct Case {
		float max, min, trim, stall;
		std::vector<uint32_t> ids;
	} cases[] = {
		{8.f, 10.f, 15.f, 7.f, {minmax, trim}},
		{4.f, 3.f, 3.5f, 2.f, {bounds}},
		{150.f, 110.f, 120.f, 50.f, {bounds}},
		{20.f, 10.f, 9.f, 7.f, {trim}},
		{20.f, 10.f, 15.f, 11.f, {stall}},
	};

	// Combinations that arise between the four writes do not matter, since the checks run only
	// after the last one.
	for (const Case &c : cases) {
		set("FW_AIRSPD_MAX", c.max);
		set("FW_AIRSPD_MIN", c.min);
		set("FW_AIRSPD_TRIM", c.trim);
		set("FW_AIRSPD_STALL", c.stall);
		EXPECT_FALSE(_model.runSanityChecks());
		// This also empties the queue, so events of one case cannot reach the next.
		EXPECT_EQ(sanityEvents(), c.ids) << c.max << " " << c.min;
		EXPECT_FLOAT_EQ(_model.getMaximumCalibratedAirspeed(), c.max) << "the checks change nothing";
	}
}

} // namespace
