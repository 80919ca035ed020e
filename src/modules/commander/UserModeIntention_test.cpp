// Acceptance of mode changes: anything while disarmed, runnable modes while armed, the position fall-back,
// nothing in termination, and the mode to return to after disarming.

#include <gtest/gtest.h>

#include "UserModeIntention.hpp"

#include <lib/parameters/test_support/param_test_helpers.h>

using vs = vehicle_status_s;

namespace
{

// Stands in for a real health check: position control can never run, and altitude control can be
// blocked on demand.
class NoPositionCheck : public HealthAndArmingCheckBase
{
public:
	void checkAndReport(const Context &, Report &reporter) override
	{
		reporter.clearCanRunBits(NavModes::PositionControl);

		if (no_altitude) {
			reporter.clearCanRunBits(NavModes(1u << vs::NAVIGATION_STATE_ALTCTL));
		}
	}

	bool no_altitude{false};
};

} // namespace

// Runs the intention against real HealthAndArmingChecks with the single check above. No handler is
// passed, so modes are stored unreplaced and onDisarm() uses the remembered mode directly.
class UserModeIntentionTest : public testing::Test
{
protected:
	static void SetUpTestSuite() { param_test::start(); }

	void SetUp() override
	{
		_status.arming_state = vs::ARMING_STATE_DISARMED;
		_status.nav_state = vs::NAVIGATION_STATE_AUTO_LOITER;
		_status.vehicle_type = vs::VEHICLE_TYPE_ROTARY_WING;
		// Runs the check once, so that its cleared bits are in the results before a test asks for
		// a mode.
		_checks.update();
	}

	void arm() { _status.arming_state = vs::ARMING_STATE_ARMED; }

	vehicle_status_s _status{};
	NoPositionCheck _check;
	HealthAndArmingCheckBase *_list[2] {&_check, nullptr};
	// Members are initialised in declaration order, so the status and the list must stay above the
	// objects that take them.
	HealthAndArmingChecks _checks{nullptr, _status, _list};
	UserModeIntention _intention{_status, _checks};
};

TEST_F(UserModeIntentionTest, Acceptance)
{
	struct Case {
		bool armed;
		uint8_t mode;
		bool fallback;
		bool force;
		bool no_altitude;
		bool accepted;
	};
	const Case cases[] = {
		{false, vs::NAVIGATION_STATE_POSCTL, false, false, false, true},   // disarmed: anything
		{true, vs::NAVIGATION_STATE_POSCTL, false, false, false, false},
		{true, vs::NAVIGATION_STATE_POSCTL, true, false, false, true},     // altitude control can run
		{true, vs::NAVIGATION_STATE_POSCTL, true, false, true, false},
		{true, vs::NAVIGATION_STATE_STAB, false, false, false, true},
		{true, vs::NAVIGATION_STATE_POSCTL, false, true, false, true},     // forced
		{false, 31, false, true, false, false},                            // no such nav state
	};

	for (const Case &c : cases) {
		_status.arming_state = c.armed ? vs::ARMING_STATE_ARMED : vs::ARMING_STATE_DISARMED;
		_check.no_altitude = c.no_altitude;
		// Has to follow the two assignments above, since canRun() answers from the last update.
		_checks.update();
		// Forces a known starting mode, so a refused request shows up as loiter still being
		// stored. For the fourth row, neither position nor altitude control can run, and get()
		// must return loiter.
		_intention.change(vs::NAVIGATION_STATE_AUTO_LOITER, ModeChangeSource::User, false, true);
		EXPECT_EQ(_intention.change(c.mode, ModeChangeSource::User, c.fallback, c.force), c.accepted)
				<< int(c.mode) << " armed " << c.armed;
		EXPECT_EQ(_intention.get(), c.accepted ? c.mode : uint8_t(vs::NAVIGATION_STATE_AUTO_LOITER));
	}
}

TEST_F(UserModeIntentionTest, NothingInTermination)
{
	arm();
	_status.nav_state = vs::NAVIGATION_STATE_TERMINATION;
	// Force is passed here to show that it does not lift the termination rule.
	EXPECT_FALSE(_intention.change(vs::NAVIGATION_STATE_AUTO_LAND, ModeChangeSource::User, false, true));
	EXPECT_FALSE(_intention.change(vs::NAVIGATION_STATE_STAB));
}

TEST_F(UserModeIntentionTest, AfterDisarmMode)
{
	EXPECT_TRUE(_intention.change(vs::NAVIGATION_STATE_STAB));
	EXPECT_TRUE(_intention.getHadModeChangeAndClear());
	// The first read cleared the flag, so the second returns false without a new change.
	EXPECT_FALSE(_intention.getHadModeChangeAndClear());
	arm();
	// Both armed requests become the intention in turn, but the remembered mode remains STAB from
	// the request made while disarmed.
	EXPECT_TRUE(_intention.change(vs::NAVIGATION_STATE_AUTO_RTL));        // prevents arming: not remembered
	EXPECT_TRUE(_intention.change(vs::NAVIGATION_STATE_AUTO_TAKEOFF));    // take-off: not remembered
	_intention.onDisarm();
	EXPECT_EQ(_intention.get(), vs::NAVIGATION_STATE_STAB);
	EXPECT_TRUE(_intention.everHadModeChange());
}
