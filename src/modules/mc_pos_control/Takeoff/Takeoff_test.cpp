// Takeoff state machine: spool-up time, request, ramp from zero thrust, landing and skips.

#include <gtest/gtest.h>

#include "Takeoff.hpp"

// Walks the takeoff state machine with hand-set timestamps and checks the state along the way. The
// ramp is driven by alternating updateRamp and updateTakeoffState, since progress made in one is
// acted on in the other. A second test covers the shortcuts: zero times and a launch that skips
// the sequence.
TEST(TakeoffTest, SpoolupReadyRampFlightAndBack)
{
	TakeoffHandling t;
	t.setSpoolupTime(1.f);
	t.setTakeoffRampTime(3.f);
	t.generateInitialRampValue(4.f);
	hrt_abstime now = 1000000;
	t.updateTakeoffState(false, true, false, false, now);
	EXPECT_EQ(t.getTakeoffState(), TakeoffState::disarmed);
	t.updateTakeoffState(true, true, false, false, now);
	EXPECT_EQ(t.getTakeoffState(), TakeoffState::spoolup);
	now += 999000;
	t.updateTakeoffState(true, true, false, false, now);
	EXPECT_EQ(t.getTakeoffState(), TakeoffState::spoolup);
	EXPECT_NEAR(t.updateRamp(0.02f, 1.5f), -2.4516625f, 1e-6f) << "initial value gives zero thrust";
	// 1.001 s after arming, just past the 1 s spool-up; 0.999 s was not enough.
	now += 2000;
	t.updateTakeoffState(true, true, false, false, now);
	EXPECT_EQ(t.getTakeoffState(), TakeoffState::ready_for_takeoff);

	t.updateTakeoffState(true, true, true, false, now);
	EXPECT_EQ(t.getTakeoffState(), TakeoffState::rampup);
	int cycles = 0;

	while (t.getTakeoffState() == TakeoffState::rampup && cycles < 1000) {
		const float limit = t.updateRamp(0.02f, 1.5f);
		EXPECT_LE(limit, 1.5f);
		cycles++;
		t.updateTakeoffState(true, false, true, false, now);
	}

	// 3 / 0.02 = 150; the summed float steps may reach 1 a cycle early or late.
	EXPECT_NEAR(cycles, 150, 1) << "3 s at 20 ms";
	EXPECT_EQ(t.getTakeoffState(), TakeoffState::flight);
	EXPECT_EQ(t.updateRamp(0.02f, 1.5f), 1.5f);

	t.updateTakeoffState(true, true, false, false, now);
	EXPECT_EQ(t.getTakeoffState(), TakeoffState::ready_for_takeoff) << "landed: a new takeoff needs a request";
	t.updateTakeoffState(false, true, false, false, now);
	EXPECT_EQ(t.getTakeoffState(), TakeoffState::disarmed);
}

TEST(TakeoffTest, ZeroRampTimeAndThrowLaunch)
{
	TakeoffHandling t;
	t.setSpoolupTime(0.f);
	t.setTakeoffRampTime(0.f);
	t.updateTakeoffState(true, true, true, false, 1000);
	// Entering rampup clears the progress, so even a zero ramp time needs an updateRamp call
	// before flight.
	ASSERT_EQ(t.getTakeoffState(), TakeoffState::rampup);
	EXPECT_EQ(t.updateRamp(0.02f, 1.5f), 1.5f) << "the first rampup cycle completes it";

	TakeoffHandling thrown;
	thrown.setSpoolupTime(1.f);
	// skip_takeoff forces flight although the 1 s spool-up has not elapsed.
	thrown.updateTakeoffState(true, true, false, true, 1000);
	EXPECT_EQ(thrown.getTakeoffState(), TakeoffState::flight);
}
