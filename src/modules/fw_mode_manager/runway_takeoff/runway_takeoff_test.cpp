// Runway takeoff: the throttle ramp, rotation at the rotation airspeed, the pitch limits blended open
// over the rotation time, and the clearance altitude.

#include <gtest/gtest.h>

#include "RunwayTakeoff.hpp"

#include <lib/parameters/test_support/param_test_helpers.h>
#include <mathlib/mathlib.h>

#include <cmath>

using runwaytakeoff::RunwayTakeoff;

namespace
{
// Ten seconds rather than zero, so that the tests can ask for times before the start, such as
// kStart - kSecond = 9000000 us, without an unsigned time wrapping round.
constexpr hrt_abstime kStart = 10000000;
constexpr hrt_abstime kSecond = 1000000;
}

class RunwayTakeoffTest : public testing::Test
{
protected:
	static void SetUpTestSuite() { param_test::start(); }
	// Parameters live in a store shared by the tests, so an RWTO_PSP or RWTO_ROT_AIRSPD set in one
	// test would otherwise carry over into the next.
	void TearDown() override { param_test::reset_store(); }

	ModuleParams _root{nullptr};
};

TEST_F(RunwayTakeoffTest, StatesAndOutputs)
{
	ASSERT_EQ(param_test::set_float("RWTO_PSP", 5.f), 0);
	RunwayTakeoff rwto(&_root);
	rwto.updateParams();
	const float psp = math::radians(5.f);
	// On the runway the two pitch limits sit this far below and above the pitch setpoint, so they
	// nearly pin the pitch while the minimum stays below the maximum.
	const float margin = math::radians(0.01f);
	EXPECT_FALSE(rwto.isInitialized());
	rwto.init(kStart);
	EXPECT_TRUE(rwto.isInitialized());

	// throttle ramp from idle 0.1 to RWTO_MAX_THR 1 over RWTO_RAMP_TIME 2 s
	EXPECT_NEAR(rwto.getThrottle(kStart + kSecond, 0.1f), 0.55f, 1e-5f);
	EXPECT_NEAR(rwto.getThrottle(kStart - kSecond, 0.1f), 0.1f, 1e-5f) << "before the start: the start value";
	EXPECT_FLOAT_EQ(rwto.getPitch(), psp);
	EXPECT_NEAR(rwto.getMinPitch(kStart, 0.2f, -0.5f), psp - margin, 1e-7f);
	EXPECT_NEAR(rwto.getMaxPitch(kStart, 0.5f), psp + margin, 1e-7f);

	// 11 m/s is already above the 10.8 m/s rotation speed, but half of the 2 s ramp is still to
	// run.
	rwto.update(kStart + kSecond, 12.f, 11.f, 0.f, 20.f);
	EXPECT_EQ(rwto.getState(), runwaytakeoff::THROTTLE_RAMP) << "still ramping: the airspeed does not count";
	// One microsecond past the ramp and with zero airspeed: leaving the ramp depends on time
	// alone.
	rwto.update(kStart + 2 * kSecond + 1, 12.f, 0.f, 0.f, 20.f);
	EXPECT_EQ(rwto.getState(), runwaytakeoff::CLAMPED_TO_RUNWAY);
	EXPECT_FLOAT_EQ(rwto.getThrottle(kStart + 3 * kSecond, 0.1f), 1.f);

	// RWTO_ROT_AIRSPD -1: rotation above 0.9 times the takeoff airspeed (10.8 m/s)
	rwto.update(kStart + 3 * kSecond, 12.f, 10.79f, 0.f, 20.f);
	EXPECT_EQ(rwto.getState(), runwaytakeoff::CLAMPED_TO_RUNWAY);
	const hrt_abstime rotation = kStart + 4 * kSecond;
	rwto.update(rotation, 12.f, 10.81f, 0.f, 20.f);
	ASSERT_EQ(rwto.getState(), runwaytakeoff::CLIMBOUT);
	EXPECT_TRUE(std::isnan(rwto.getPitch()));
	EXPECT_FLOAT_EQ(rwto.getThrottle(rotation, 0.1f), 1.f);
	// halfway through RWTO_ROT_TIME 1 s
	EXPECT_NEAR(rwto.getMinPitch(rotation + kSecond / 2, 0.2f, -0.5f), 0.5f * (psp - margin) + 0.1f, 1e-6f);
	// Halfway, each limit is the mean of its runway and climb-out values, so the 0.5 rad passed in
	// contributes 0.25.
	EXPECT_NEAR(rwto.getMaxPitch(rotation + kSecond / 2, 0.5f), 0.5f * (psp + margin) + 0.25f, 1e-6f);
	EXPECT_NEAR(rwto.getMinPitch(rotation + 3 * kSecond, 0.2f, -0.5f), 0.2f, 1e-6f);

	rwto.update(rotation + kSecond, 12.f, 14.f, 20.f, 20.f);
	EXPECT_EQ(rwto.getState(), runwaytakeoff::CLIMBOUT) << "at, not above, the clearance";
	rwto.update(rotation + kSecond, 12.f, 14.f, 20.1f, 20.f);
	ASSERT_EQ(rwto.getState(), runwaytakeoff::FLYING);
	// The time is set back to the rotation, where the climb-out gave full throttle and blended
	// limits, so the different results here come from the state and not from the clock.
	EXPECT_TRUE(std::isnan(rwto.getThrottle(rotation, 0.1f)));
	EXPECT_FLOAT_EQ(rwto.getMinPitch(rotation, 0.2f, -0.5f), -0.5f);
	EXPECT_FLOAT_EQ(rwto.getMaxPitch(rotation, 0.5f), 0.5f);

	rwto.reset();
	EXPECT_FALSE(rwto.isInitialized());
	EXPECT_EQ(rwto.getState(), runwaytakeoff::THROTTLE_RAMP);
}

TEST_F(RunwayTakeoffTest, RotationAirspeedParameter)
{
	struct Case {
		float rot_airspd, takeoff_airspeed, airspeed;
		bool rotates;
	} cases[] = {
		{11.f, 15.f, 11.1f, true},    // below the takeoff airspeed: taken
		{11.f, 15.f, 10.9f, false},
		{20.f, 15.f, 15.1f, true},    // above it: the takeoff airspeed
		{20.f, 15.f, 14.9f, false},
		{0.f, 15.f, 13.6f, true},     // not positive: 0.9 times the takeoff airspeed
		{0.f, 15.f, 13.4f, false},
	};

	for (const Case &c : cases) {
		ASSERT_EQ(param_test::set_float("RWTO_ROT_AIRSPD", c.rot_airspd), 0);
		RunwayTakeoff rwto(&_root);
		rwto.updateParams();
		rwto.init(kStart);
		// The first update ends the ramp at zero airspeed, which leaves the second one alone to
		// decide on rotation. With a parameter of 0 the threshold is 0.9 * 15 = 13.5 m/s, between
		// the 13.4 and 13.6 of the table.
		rwto.update(kStart + 3 * kSecond, c.takeoff_airspeed, 0.f, 0.f, 20.f);
		rwto.update(kStart + 4 * kSecond, c.takeoff_airspeed, c.airspeed, 0.f, 20.f);
		EXPECT_EQ(rwto.getState() == runwaytakeoff::CLIMBOUT, c.rotates) << c.rot_airspd << " " << c.airspeed;
	}
}

TEST(RunwayTakeoffInterpolation, Table)
{
	struct Case {
		hrt_abstime now;
		float duration, value;
	} cases[] = {
		{kStart - 1, 2.f, 1.f},             // before the start
		{kStart, 2.f, 1.f},
		{kStart + kSecond / 2, 2.f, 1.5f},
		{kStart + 5 * kSecond, 2.f, 3.f},   // held at the end
		{kStart, 0.f, 3.f},                 // no time to blend: the end value
	};

	// Going from 1 to 3 over 2 s, half a second is a quarter of the way: 1 + 0.25 * 2 = 1.5.
	for (const Case &c : cases) {
		EXPECT_FLOAT_EQ(RunwayTakeoff::interpolateValuesOverAbsoluteTime(1.f, 3.f, kStart, c.duration, c.now), c.value)
				<< c.now << " " << c.duration;
	}
}
