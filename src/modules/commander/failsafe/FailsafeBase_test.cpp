// The failsafe framework over time: hold delay before the reaction, its recovery, user take-over by
// sticks and mode switches, escalation, the user's own landing, deferral, the fallback chain,
// termination latching and the limit of eight active actions.

#include "failsafe_test_harness.h"

#include <kav_platform_common/events.h>

#include <functional>

namespace
{
constexpr uint8_t kNoSwitch = 0xff;
const char *const kHold5 = "Failsafe activated: entering Hold for 5 seconds\t";
const char *const kHold4 = "Failsafe activated: entering Hold for 4 seconds\t";
const char *const kActivated = "Failsafe activated\t";

using D = Driver<Failsafe>;

// One step of a scenario: what changes at t, and what the cycle at t must select. Rows must be in
// rising time, because run() moves the clock forward between them.
struct Row {
	double t;                         // seconds
	std::function<void(D &)> input;   // applied before the cycle at t
	uint8_t switch_to;                // the user selects this mode at t (kNoSwitch: none)
	bool sticks;                      // stick take-over request at t
	Action action;
	Action delayed;
	uint8_t nav_state;
	const char *text;                 // the only operator text since the previous row ("" for none)
};

void gcsLost(D &d) { d.flags.gcs_connection_lost = true; }
void gcsBack(D &d) { d.flags.gcs_connection_lost = false; }

// Plays rows against a driver that keeps its state, so a test can call this again on the same
// driver and continue the scenario.
void run(D &d, const std::vector<Row> &rows)
{
	for (size_t i = 0; i < rows.size(); ++i) {
		const Row &r = rows[i];
		// Stops 10 ms short of t, so the row's input first takes effect in the cycle at t.
		d.runTo(r.t - 0.01);

		if (r.input) {
			r.input(d);
		}

		if (r.switch_to != kNoSwitch) {
			d.state.user_intended_mode = r.switch_to;
		}

		// The switch is passed as an update even when the chosen mode equals the current one.
		d.cycle(r.t, r.switch_to != kNoSwitch, r.sticks);
		SCOPED_TRACE("row " + std::to_string(i) + " at " + std::to_string(r.t) + " s");
		EXPECT_EQ(int(d.failsafe.selectedAction()), int(r.action));
		EXPECT_EQ(int(d.failsafe.selection().delayed_action), int(r.delayed));
		EXPECT_EQ(int(d.navState()), int(r.nav_state));
		const std::vector<std::string> texts = d.takeTexts();

		if (r.text[0] == '\0') {
			// front() is evaluated only when the check fails, that is, when there is a text to
			// print.
			EXPECT_TRUE(texts.empty()) << texts.front();

		} else {
			// A failed ASSERT leaves run(), not the calling test, and keeps texts[0] from being
			// read on an empty list.
			ASSERT_EQ(texts.size(), 1u);
			EXPECT_EQ(texts[0], r.text);
		}
	}
}
} // namespace

class FailsafeFramework : public testing::Test
{
protected:
	static void SetUpTestSuite() { param_test::start(); }
	void SetUp() override
	{
		// Parameters are reset for each test, so the values one test sets do not reach the next.
		param_test::reset_store();
		// With 2, a lost link asks for RTL; the stick takeover test sets 1 to get a plain Hold.
		param_test::set_int("NAV_DLL_ACT", 2);
	}
};

// The loss at 1.0 s plus the 5 s delay puts the change to RTL at 6.0 s, which the rows at 5.9 s
// and 6.1 s bracket. The link is back before the mode switch, so the latched entry is cleared and
// the result is None, not a takeover with Warn.
TEST_F(FailsafeFramework, LinkLossHoldsThenReturns)
{
	D d;
	run(d, {
		{0.5, nullptr, kNoSwitch, false, Action::None, Action::None, vs::NAVIGATION_STATE_POSCTL, ""},
		{1.0, gcsLost, kNoSwitch, false, Action::Hold, Action::RTL, vs::NAVIGATION_STATE_AUTO_LOITER, kHold5},
		{5.9, nullptr, kNoSwitch, false, Action::Hold, Action::RTL, vs::NAVIGATION_STATE_AUTO_LOITER, ""},
		{6.1, nullptr, kNoSwitch, false, Action::RTL, Action::None, vs::NAVIGATION_STATE_AUTO_RTL, kActivated},
		// the return is cleared by a mode change, not by the link coming back
		{7.0, gcsBack, kNoSwitch, false, Action::RTL, Action::None, vs::NAVIGATION_STATE_AUTO_RTL, ""},
		{7.5, nullptr, vs::NAVIGATION_STATE_ALTCTL, false, Action::None, Action::None, vs::NAVIGATION_STATE_ALTCTL, ""},
	});
	EXPECT_TRUE(d.sawEvent(events::ID("commander_failsafe_enter_hold")));
	EXPECT_TRUE(d.sawEvent(events::ID("commander_failsafe_enter")));
}

TEST_F(FailsafeFramework, HoldDelayIsSpentAndRecoversAtAQuarter)
{
	// the flight time limit returns and clears with its condition
	auto limit = [](bool on) { return [on](D &x) { x.flags.flight_time_limit_exceeded = on; }; };
	D d;
	run(d, {
		{0.0, limit(true), kNoSwitch, false, Action::Hold, Action::RTL, vs::NAVIGATION_STATE_AUTO_LOITER, kHold5},
		{2.0, limit(false), kNoSwitch, false, Action::None, Action::None, vs::NAVIGATION_STATE_POSCTL, ""},
	});
	// The hold from 0 to 2 s took 2 s from the budget of 5 s.
	EXPECT_NEAR(d.failsafe.startDelay() / 1e6, 3.0, 0.02);
	// Four seconds without a reaction regain one, so the next hold lasts 4 s, from 6.0 s to 10.0
	// s. The first delay ran out at 5 s; a condition returning before that would have continued
	// it.
	run(d, {
		{6.0, limit(true), kNoSwitch, false, Action::Hold, Action::RTL, vs::NAVIGATION_STATE_AUTO_LOITER, kHold4},
		{9.9, nullptr, kNoSwitch, false, Action::Hold, Action::RTL, vs::NAVIGATION_STATE_AUTO_LOITER, ""},
		{10.1, nullptr, kNoSwitch, false, Action::RTL, Action::None, vs::NAVIGATION_STATE_AUTO_RTL, kActivated},
	});
}

TEST_F(FailsafeFramework, NoHoldAndNoStickTakeoverWithoutDelay)
{
	// Exactly 0.1 is not above the limit in checkFailsafe(), so Auto becomes AlwaysModeSwitchOnly:
	// RTL comes at once, the sticks at 2 s do nothing and the mode switch at 3 s takes over. It is
	// set before the driver is built because the constructor reads the parameter.
	param_test::set_float("COM_FAIL_ACT_T", 0.1f);
	D d;
	run(d, {
		{1.0, gcsLost, kNoSwitch, false, Action::RTL, Action::None, vs::NAVIGATION_STATE_AUTO_RTL, kActivated},
		{2.0, nullptr, kNoSwitch, true, Action::RTL, Action::None, vs::NAVIGATION_STATE_AUTO_RTL, ""},
		{3.0, nullptr, vs::NAVIGATION_STATE_ALTCTL, false, Action::Warn, Action::None, vs::NAVIGATION_STATE_ALTCTL, ""},
	});
	EXPECT_TRUE(d.failsafe.userTakeoverActive());
}

// The user selects POSCTL, which is already the intended mode, so the update flag alone makes it a
// takeover. The takeover is decided before the fallback chain, so the lost position affects the
// chosen mode and not the return.
TEST_F(FailsafeFramework, ModeSwitchTakesOverTheReturnWithTheModesFallback)
{
	D d;
	run(d, {
		{0.0, gcsLost, kNoSwitch, false, Action::Hold, Action::RTL, vs::NAVIGATION_STATE_AUTO_LOITER, kHold5},
		{5.5, nullptr, kNoSwitch, false, Action::RTL, Action::None, vs::NAVIGATION_STATE_AUTO_RTL, kActivated},
		// POSCTL chosen without a local position: the take-over runs in altitude control
		{6.0, [](D &x) { x.flags.local_position_invalid = x.flags.local_position_invalid_relaxed = true; }, vs::NAVIGATION_STATE_POSCTL, false,
		 Action::FallbackAltCtrl, Action::None, vs::NAVIGATION_STATE_ALTCTL, ""},
	});
	EXPECT_TRUE(d.failsafe.userTakeoverActive());
}

// The same stick input meets two kinds of Hold. In the first block Hold stands in for a delayed
// RTL and sticks are ignored; in the second it is the reaction itself, so they take over.
TEST_F(FailsafeFramework, SticksTakeOverAHoldButNotTheHoldBeforeAReturn)
{
	{
		D d;
		run(d, {
			{0.0, gcsLost, kNoSwitch, false, Action::Hold, Action::RTL, vs::NAVIGATION_STATE_AUTO_LOITER, kHold5},
			{1.0, nullptr, kNoSwitch, true, Action::Hold, Action::RTL, vs::NAVIGATION_STATE_AUTO_LOITER, ""},
		});
		EXPECT_FALSE(d.failsafe.userTakeoverActive());
	}
	param_test::set_int("NAV_DLL_ACT", 1);
	D d;
	// The last row has no stick input and shows that the takeover lasts while the link is still
	// lost.
	run(d, {
		{0.0, gcsLost, kNoSwitch, false, Action::Hold, Action::None, vs::NAVIGATION_STATE_AUTO_LOITER, kActivated},
		{1.0, nullptr, kNoSwitch, true, Action::Warn, Action::None, vs::NAVIGATION_STATE_POSCTL, ""},
		{2.0, nullptr, kNoSwitch, false, Action::Warn, Action::None, vs::NAVIGATION_STATE_POSCTL, ""},
	});
	EXPECT_TRUE(d.failsafe.userTakeoverActive());
	EXPECT_TRUE(d.sawEvent(events::ID("failsafe_rc_override")));
}

TEST_F(FailsafeFramework, BatteryEscalatesWarnReturnLand)
{
	param_test::set_int("COM_LOW_BAT_ACT", 3);
	D d;
	auto level = [](uint8_t w) { return [w](D &x) { x.flags.battery_warning = w; }; };
	// Land follows without a second hold: RTL was already selected, so clearDelayIfNeeded() sets
	// the delay to zero before selection.
	run(d, {
		{1.0, level(1), kNoSwitch, false, Action::Warn, Action::None, vs::NAVIGATION_STATE_POSCTL, ""},
		{2.0, level(2), kNoSwitch, false, Action::Hold, Action::RTL, vs::NAVIGATION_STATE_AUTO_LOITER, kHold5},
		{7.1, nullptr, kNoSwitch, false, Action::RTL, Action::None, vs::NAVIGATION_STATE_AUTO_RTL, kActivated},
		{8.0, level(3), kNoSwitch, false, Action::Land, Action::None, vs::NAVIGATION_STATE_AUTO_LAND, kActivated},
	});
	EXPECT_TRUE(d.sawEvent(events::ID("commander_failsafe_enter_low_bat")));
}

// The intended landing turns the battery's RTL into Warn. The row at 1 s covers the delayed return
// and the one at 7 s the return after the 5 s delay has run out. The event still names the
// battery, because the downgrade keeps the cause.
TEST_F(FailsafeFramework, UserLandingIsNotFought)
{
	param_test::set_int("COM_LOW_BAT_ACT", 3);
	D d;
	d.state.user_intended_mode = vs::NAVIGATION_STATE_AUTO_LAND;
	run(d, {
		{1.0, [](D &x) { x.flags.battery_warning = 2; }, kNoSwitch, false, Action::Warn, Action::None,
		 vs::NAVIGATION_STATE_AUTO_LAND, ""},
		{7.0, nullptr, kNoSwitch, false, Action::Warn, Action::None, vs::NAVIGATION_STATE_AUTO_LAND, ""},
	});
	EXPECT_TRUE(d.sawEvent(events::ID("commander_failsafe_enter_crit_bat_warn")));
}

// The breach cannot be deferred, and one such entry ends the holding back for the link loss as
// well. The announced 5 s are the full delay, since it does not run down while a reaction is
// deferred.
TEST_F(FailsafeFramework, DeferralHoldsBackALinkLossButNotAGeofenceBreach)
{
	param_test::set_int("GF_ACTION", 3);
	D d;
	ASSERT_TRUE(d.failsafe.deferFailsafes(true, 0));
	run(d, {
		{1.0, gcsLost, kNoSwitch, false, Action::None, Action::None, vs::NAVIGATION_STATE_POSCTL, ""},
	});
	EXPECT_NE(d.failsafe.getDeferFailsafesStarted(), 0u);
	run(d, {
		{2.0, [](D &x) { x.flags.geofence_breached = true; }, kNoSwitch, false, Action::Hold, Action::RTL,
		 vs::NAVIGATION_STATE_AUTO_LOITER, kHold5},
	});
	// Hold is already selected, and it is stronger than Warn.
	EXPECT_FALSE(d.failsafe.deferFailsafes(true, 0)) << "enabling is refused during a failsafe";
}

TEST_F(FailsafeFramework, DeferralEndsAfterItsTimeout)
{
	// a time-out of 0 or below is the default of 30 s, never a deferral without end
	const struct {
		int timeout_s;
		double ends_s;
	} cases[] = {{3, 3.0}, {0, 30.0}, {-5, 30.0}};

	// The link is lost at 1 s, so a 3 s limit ends at 4 s, bracketed by the rows at 3.9 s and 4.1
	// s; the default ends at 31 s. The hold that follows again starts from the full 5 s.
	for (const auto &c : cases) {
		SCOPED_TRACE(c.timeout_s);
		D d;
		ASSERT_TRUE(d.failsafe.deferFailsafes(true, c.timeout_s));
		run(d, {
			{1.0, gcsLost, kNoSwitch, false, Action::None, Action::None, vs::NAVIGATION_STATE_POSCTL, ""},
			{0.9 + c.ends_s, nullptr, kNoSwitch, false, Action::None, Action::None, vs::NAVIGATION_STATE_POSCTL, ""},
			{1.1 + c.ends_s, nullptr, kNoSwitch, false, Action::Hold, Action::RTL, vs::NAVIGATION_STATE_AUTO_LOITER, kHold5},
		});
		EXPECT_FALSE(d.failsafe.getDeferFailsafes());
	}
}

// Each step down the chain is a stronger action and is announced again. When the estimates return,
// the intended mode comes back without a mode switch and without a text.
TEST_F(FailsafeFramework, PositionModeFallsBackToAltitudeThenStabilized)
{
	D d;
	run(d, {
		{1.0, [](D &x) { x.flags.local_position_invalid = x.flags.local_position_invalid_relaxed = true; }, kNoSwitch, false,
		 Action::FallbackAltCtrl,
		 Action::None, vs::NAVIGATION_STATE_ALTCTL, kActivated},
		{2.0, [](D &x) { x.flags.local_altitude_invalid = true; }, kNoSwitch, false, Action::FallbackStab,
		 Action::None, vs::NAVIGATION_STATE_STAB, kActivated},
		{3.0, [](D &x) { x.flags.local_position_invalid = x.flags.local_position_invalid_relaxed = false;
			       x.flags.local_altitude_invalid = false; }, kNoSwitch, false,
		 Action::None, Action::None, vs::NAVIGATION_STATE_POSCTL, ""},
	});
	// The constant for this id is local to FailsafeBase.cpp, so the number is repeated here and
	// both must change together.
	EXPECT_TRUE(d.sawEvent(29547634));
}

// Good sensors at 2 s and a disarm at 3 s both leave Terminate selected, because the latch is
// tested before anything else. The mode stays STAB since Terminate maps to the intended mode.
TEST_F(FailsafeFramework, NothingRunnableTerminatesAndTerminationLatches)
{
	D d;
	d.state.user_intended_mode = vs::NAVIGATION_STATE_STAB;
	run(d, {
		{1.0, [](D &x) { x.flags.angular_velocity_invalid = x.flags.attitude_invalid = true; }, kNoSwitch, false,
		 Action::Terminate, Action::None, vs::NAVIGATION_STATE_STAB, kActivated},
		{2.0, [](D &x) { x.flags.angular_velocity_invalid = x.flags.attitude_invalid = false; }, kNoSwitch, false,
		 Action::Terminate, Action::None, vs::NAVIGATION_STATE_STAB, ""},
		{3.0, [](D &x) { x.state.armed = false; }, kNoSwitch, false, Action::Terminate, Action::None,
		 vs::NAVIGATION_STATE_STAB, ""},
	});
}

// Both conditions are present, but selection returns before looking at the slots while the vehicle
// is disarmed.
TEST_F(FailsafeFramework, DisarmedSelectsNothing)
{
	D d;
	d.state.armed = false;
	run(d, {
		{1.0, [](D &x) { x.flags.local_position_invalid = true; x.flags.geofence_breached = true; }, kNoSwitch, false,
		 Action::None, Action::None, vs::NAVIGATION_STATE_POSCTL, ""},
	});
}

// A policy whose conditions are set by the test, each with its own caller id.
class TablePolicy : public FailsafeBase
{
public:
	explicit TablePolicy(ModuleParams *parent) : FailsafeBase(parent) {}

	// last must hold the previous cycle's active value, because checkFailsafe() releases an entry
	// on the change from failing to not failing.
	struct Condition {
		bool active{false};
		bool last{false};
		ActionOptions options{};
	};

	// Two more than the eight slots, so the table can be overfilled.
	Condition conditions[10];
	int duplicate{-1};   // this condition is declared twice per cycle

protected:
	void checkStateAndMode(hrt_abstime, const State &, const failsafe_flags_s &) override
	{
		for (int i = 0; i < 10; ++i) {
			checkFailsafe(100 + i, conditions[i].last, conditions[i].active, conditions[i].options);

			if (i == duplicate) {
				checkFailsafe(100 + i, conditions[i].last, conditions[i].active, conditions[i].options);
			}

			conditions[i].last = conditions[i].active;
		}
	}

	// None adds no fallback, so a takeover in this policy stays at Warn.
	Action checkModeFallback(const failsafe_flags_s &, uint8_t) const override { return Action::None; }
};

class FailsafeActionSlots : public FailsafeFramework
{
protected:
	void set(int i, Action a)
	{
		_d.failsafe.conditions[i].active = true;
		_d.failsafe.conditions[i].options = FailsafeBase::ActionOptions(a);
	}

	// Built with the fixture, before SetUp() and the test body run. Parameters set in a test
	// therefore need updateParams() to reach it.
	Driver<TablePolicy> _d;
};

// The eight warnings fill the slots from 7 down to 0. Condition 8 finds no free slot and
// overwrites slot 7, which held condition 0, and its Land becomes the strongest action.
TEST_F(FailsafeActionSlots, NinthConditionReplacesTheWeakest)
{
	param_test::set_float("COM_FAIL_ACT_T", 0.f);
	_d.failsafe.updateParams();

	for (int i = 0; i < 8; ++i) {
		set(i, Action::Warn);
	}

	_d.cycle(1.0);
	EXPECT_EQ(_d.failsafe.selectedAction(), Action::Warn);
	set(8, Action::Land);
	const std::string out = param_test::capture([this] { _d.cycle(1.1); });
	EXPECT_EQ(_d.failsafe.selectedAction(), Action::Land);
	EXPECT_NE(out.find("No free failsafe action idx"), std::string::npos) << out;
}

// Descend is stronger than Land and displaces one entry; Hold is weaker than everything stored and
// gets no slot. Once condition 8 clears, seven Land entries remain and decide the result.
TEST_F(FailsafeActionSlots, NinthConditionNoStrongerIsDropped)
{
	param_test::set_float("COM_FAIL_ACT_T", 0.f);
	_d.failsafe.updateParams();

	for (int i = 0; i < 8; ++i) {
		set(i, Action::Land);
	}

	_d.cycle(1.0);
	set(8, Action::Descend);
	set(9, Action::Hold);
	_d.cycle(1.1);
	EXPECT_EQ(_d.failsafe.selectedAction(), Action::Descend);
	_d.failsafe.conditions[8].active = false;
	_d.cycle(1.2);
	EXPECT_EQ(_d.failsafe.selectedAction(), Action::Land) << "the dropped Hold is not kept";
}

// Both cycles declare condition 0 twice. The first reports it and sets the flag that keeps the
// second quiet.
TEST_F(FailsafeActionSlots, DuplicateDeclarationIsReportedOnce)
{
	set(0, Action::Warn);
	_d.failsafe.duplicate = 0;
	const std::string out = param_test::capture([this] { _d.cycle(1.0); _d.cycle(1.1); });
	const std::string bug = "BUG: duplicate check for caller_id 100";
	ASSERT_NE(out.find(bug), std::string::npos) << out;
	// Searches again from just past the first match; a second match would mean a repeated report.
	EXPECT_EQ(out.find(bug, out.find(bug) + 1), std::string::npos) << out;
	EXPECT_NE(out.find("failsafe"), std::string::npos) << out;
}

TEST_F(FailsafeActionSlots, ClearConditions)
{
	// Expected fate of an entry after three events in a row: its condition clears, the user
	// changes mode, the vehicle disarms.
	struct Case {
		FailsafeBase::ClearCondition clear;
		bool kept_after_clearing, kept_after_mode_change, kept_after_disarm;
	};
	const Case cases[] {
		{FailsafeBase::ClearCondition::WhenConditionClears, false, false, false},
		{FailsafeBase::ClearCondition::OnModeChangeOrDisarm, true, false, false},
		{FailsafeBase::ClearCondition::OnDisarm, true, true, false},
		{FailsafeBase::ClearCondition::Never, true, true, true},
	};

	for (const Case &c : cases) {
		SCOPED_TRACE(int(c.clear));
		param_test::set_float("COM_FAIL_ACT_T", 0.f);
		Driver<TablePolicy> d;
		d.failsafe.conditions[0].active = true;
		d.failsafe.conditions[0].options = FailsafeBase::ActionOptions(Action::Land);
		d.failsafe.conditions[0].options.clear_condition = c.clear;
		// With takeover allowed, the mode change at 1.2 s could turn Land into Warn, and the check
		// would no longer tell whether the entry was kept.
		d.failsafe.conditions[0].options.allow_user_takeover = FailsafeBase::UserTakeoverAllowed::Never;
		d.cycle(1.0);
		d.failsafe.conditions[0].active = false;
		d.cycle(1.1);
		EXPECT_EQ(d.failsafe.selectedAction() == Action::Land, c.kept_after_clearing);
		d.state.user_intended_mode = vs::NAVIGATION_STATE_ALTCTL;
		d.cycle(1.2, true);
		EXPECT_EQ(d.failsafe.selectedAction() == Action::Land, c.kept_after_mode_change);
		// Nothing is selected while disarmed, so the vehicle is armed again before the check.
		// Entries that end on disarm were dropped in the cycle at 1.3 s; an entry with Never
		// brings Land back at 1.4 s.
		d.state.armed = false;
		d.cycle(1.3);
		d.state.armed = true;
		d.cycle(1.4);
		EXPECT_EQ(d.failsafe.selectedAction() == Action::Land, c.kept_after_disarm);
	}
}
