// The failsafe policy: every parameter translation, the mode exemptions, the conditions' gates
// (arming, modes, spool-up), critical failures after arming, offboard loss and the interrupted orbit.

#include "failsafe_test_harness.h"

namespace
{
using FB = FailsafeBase;
using CC = FB::ClearCondition;
using UT = FB::UserTakeoverAllowed;

// Each row feeds one raw parameter value to one translator and lists the three option fields it
// must return. Only translators that take a single int32_t fit the function pointer, so the
// battery and offboard ones have tables of their own in the next test.
struct Translation {
	const char *name;
	FB::ActionOptions(*translate)(int32_t);
	int32_t value;
	Action action;
	CC clear;
	UT takeover;
};

// The same number means different things to different translators: 3 is Land for link loss, RTL
// for the geofence and Terminate for GNSS loss. Values out of range are rows too: 99 must give
// None for link loss and -7 must give Warn for the geofence. The Terminate rows never clear, and
// all but the motor one also refuse a user takeover.
const Translation kTranslations[] {
	{"link/manual", Failsafe::fromNavDllOrRclActParam, 0, Action::None, CC::WhenConditionClears, UT::Auto},
	{"link/manual", Failsafe::fromNavDllOrRclActParam, 1, Action::Hold, CC::OnModeChangeOrDisarm, UT::Auto},
	{"link/manual", Failsafe::fromNavDllOrRclActParam, 2, Action::RTL, CC::OnModeChangeOrDisarm, UT::Auto},
	{"link/manual", Failsafe::fromNavDllOrRclActParam, 3, Action::Land, CC::OnModeChangeOrDisarm, UT::Auto},
	{"link/manual", Failsafe::fromNavDllOrRclActParam, 4, Action::None, CC::WhenConditionClears, UT::Auto},
	{"link/manual", Failsafe::fromNavDllOrRclActParam, 5, Action::Terminate, CC::Never, UT::Never},
	{"link/manual", Failsafe::fromNavDllOrRclActParam, 6, Action::Disarm, CC::WhenConditionClears, UT::Never},
	{"link/manual", Failsafe::fromNavDllOrRclActParam, 99, Action::None, CC::WhenConditionClears, UT::Auto},
	{"geofence/wind", Failsafe::fromGfActParam, 0, Action::None, CC::WhenConditionClears, UT::Auto},
	{"geofence/wind", Failsafe::fromGfActParam, 1, Action::Warn, CC::WhenConditionClears, UT::Auto},
	{"geofence/wind", Failsafe::fromGfActParam, 2, Action::Hold, CC::OnModeChangeOrDisarm, UT::AlwaysModeSwitchOnly},
	{"geofence/wind", Failsafe::fromGfActParam, 3, Action::RTL, CC::OnModeChangeOrDisarm, UT::Auto},
	{"geofence/wind", Failsafe::fromGfActParam, 4, Action::Terminate, CC::Never, UT::Never},
	{"geofence/wind", Failsafe::fromGfActParam, 5, Action::Land, CC::OnModeChangeOrDisarm, UT::Auto},
	{"geofence/wind", Failsafe::fromGfActParam, -7, Action::Warn, CC::WhenConditionClears, UT::Auto},
	{"motor", Failsafe::fromActuatorFailureActParam, 0, Action::Warn, CC::WhenConditionClears, UT::Auto},
	{"motor", Failsafe::fromActuatorFailureActParam, 1, Action::Hold, CC::WhenConditionClears, UT::Auto},
	{"motor", Failsafe::fromActuatorFailureActParam, 2, Action::Land, CC::OnModeChangeOrDisarm, UT::Auto},
	{"motor", Failsafe::fromActuatorFailureActParam, 3, Action::RTL, CC::OnModeChangeOrDisarm, UT::Auto},
	{"motor", Failsafe::fromActuatorFailureActParam, 4, Action::Terminate, CC::Never, UT::Auto},
	{"quadchute", Failsafe::fromQuadchuteActParam, -1, Action::Warn, CC::WhenConditionClears, UT::Auto},
	{"quadchute", Failsafe::fromQuadchuteActParam, 0, Action::RTL, CC::OnModeChangeOrDisarm, UT::Auto},
	{"quadchute", Failsafe::fromQuadchuteActParam, 1, Action::Land, CC::OnModeChangeOrDisarm, UT::Auto},
	{"quadchute", Failsafe::fromQuadchuteActParam, 2, Action::Hold, CC::OnModeChangeOrDisarm, UT::Auto},
	{"position accuracy", Failsafe::fromPosLowActParam, 0, Action::None, CC::WhenConditionClears, UT::AlwaysModeSwitchOnly},
	{"position accuracy", Failsafe::fromPosLowActParam, 1, Action::Warn, CC::WhenConditionClears, UT::AlwaysModeSwitchOnly},
	{"position accuracy", Failsafe::fromPosLowActParam, 2, Action::Hold, CC::WhenConditionClears, UT::AlwaysModeSwitchOnly},
	{"position accuracy", Failsafe::fromPosLowActParam, 3, Action::RTL, CC::WhenConditionClears, UT::AlwaysModeSwitchOnly},
	{"position accuracy", Failsafe::fromPosLowActParam, 4, Action::Terminate, CC::Never, UT::Never},
	{"position accuracy", Failsafe::fromPosLowActParam, 5, Action::Land, CC::WhenConditionClears, UT::AlwaysModeSwitchOnly},
	{"GNSS loss", Failsafe::fromGnssLossActParam, 0, Action::Warn, CC::WhenConditionClears, UT::Auto},
	{"GNSS loss", Failsafe::fromGnssLossActParam, 1, Action::RTL, CC::OnModeChangeOrDisarm, UT::Auto},
	{"GNSS loss", Failsafe::fromGnssLossActParam, 2, Action::Land, CC::OnModeChangeOrDisarm, UT::Auto},
	{"GNSS loss", Failsafe::fromGnssLossActParam, 3, Action::Terminate, CC::Never, UT::Never},
	{"parachute", Failsafe::fromParachuteActParam, 0, Action::None, CC::WhenConditionClears, UT::Auto},
	{"parachute", Failsafe::fromParachuteActParam, 1, Action::Warn, CC::WhenConditionClears, UT::Auto},
	{"parachute", Failsafe::fromParachuteActParam, 2, Action::RTL, CC::OnModeChangeOrDisarm, UT::Auto},
	{"parachute", Failsafe::fromParachuteActParam, 3, Action::Land, CC::OnModeChangeOrDisarm, UT::Auto},
	{"flight time", Failsafe::fromRemainingFlightTimeLowActParam, 0, Action::None, CC::WhenConditionClears, UT::Auto},
	{"flight time", Failsafe::fromRemainingFlightTimeLowActParam, 1, Action::Warn, CC::WhenConditionClears, UT::Auto},
	{"flight time", Failsafe::fromRemainingFlightTimeLowActParam, 2, Action::None, CC::WhenConditionClears, UT::Auto},
	{"flight time", Failsafe::fromRemainingFlightTimeLowActParam, 3, Action::RTL, CC::OnModeChangeOrDisarm, UT::Auto},
	{"remote ID", Failsafe::fromRemoteIdActParam, 2, Action::None, CC::WhenConditionClears, UT::Auto},
	{"remote ID", Failsafe::fromRemoteIdActParam, 3, Action::RTL, CC::OnModeChangeOrDisarm, UT::Auto},
	{"remote ID", Failsafe::fromRemoteIdActParam, 4, Action::Land, CC::OnModeChangeOrDisarm, UT::Auto},
	{"remote ID", Failsafe::fromRemoteIdActParam, 5, Action::Terminate, CC::Never, UT::Never},
};
} // namespace

TEST(FailsafePolicy, ParameterTranslations)
{
	for (const Translation &t : kTranslations) {
		// The rows share the same EXPECT lines, so a failure can only be traced to its row by this
		// text, for example "geofence/wind -7". The name alone is not enough, since it repeats.
		SCOPED_TRACE(std::string(t.name) + " " + std::to_string(t.value));
		const FB::ActionOptions o = t.translate(t.value);
		// The casts make a mismatch print as plain numbers.
		EXPECT_EQ(int(o.action), int(t.action));
		EXPECT_EQ(int(o.clear_condition), int(t.clear));
		EXPECT_EQ(int(o.allow_user_takeover), int(t.takeover));
		// Deferral is expected for every row, Terminate included, which is why it is not a column
		// of the table.
		EXPECT_TRUE(o.can_be_deferred);
	}

	// The table has no column for the cause, so the one translator whose cause matters here is
	// asked again on its own.
	EXPECT_EQ(Failsafe::fromRemainingFlightTimeLowActParam(3).cause, FB::Cause::RemainingFlightTimeLow);
}

// The battery translator also takes the warning level and is checked for its cause. The offboard
// translator returns a bare action and reports the matching navigation mode through its second
// argument.
TEST(FailsafePolicy, BatteryAndOffboardTranslations)
{
	struct Battery {
		int32_t value;
		uint8_t level;
		Action action;
		FB::Cause cause;
	};
	// The level counts as much as the value. Value 3 only warns at level 1, returns at level 2 and
	// lands at level 3. The unknown value 9 falls back to a warning even at level 3.
	const Battery battery[] {
		{3, 1, Action::Warn, FB::Cause::BatteryLow},
		{0, 2, Action::Warn, FB::Cause::BatteryCritical},
		{1, 2, Action::RTL, FB::Cause::BatteryCritical},
		{2, 2, Action::Land, FB::Cause::BatteryCritical},
		{3, 2, Action::RTL, FB::Cause::BatteryCritical},
		{0, 3, Action::Warn, FB::Cause::BatteryEmergency},
		{1, 3, Action::RTL, FB::Cause::BatteryEmergency},
		{2, 3, Action::Land, FB::Cause::BatteryEmergency},
		{3, 3, Action::Land, FB::Cause::BatteryEmergency},
		{9, 3, Action::Warn, FB::Cause::BatteryEmergency},
	};

	for (const Battery &b : battery) {
		SCOPED_TRACE(std::to_string(b.value) + " level " + std::to_string(b.level));
		const FB::ActionOptions o = Failsafe::fromBatteryWarningActParam(b.value, b.level);
		EXPECT_EQ(int(o.action), int(b.action));
		EXPECT_EQ(int(o.cause), int(b.cause));
	}

	struct Offboard {
		int32_t value;
		Action action;
		uint8_t mode;
	};
	// Value 7 disarms and must leave the mode at OFFBOARD, since no other mode replaces it. The
	// unknown value 42 must behave like 0, the fallback to position control.
	const Offboard offboard[] {
		{0, Action::FallbackPosCtrl, vs::NAVIGATION_STATE_POSCTL},
		{1, Action::FallbackAltCtrl, vs::NAVIGATION_STATE_ALTCTL},
		{2, Action::FallbackStab, vs::NAVIGATION_STATE_STAB},
		{3, Action::RTL, vs::NAVIGATION_STATE_AUTO_RTL},
		{4, Action::Land, vs::NAVIGATION_STATE_AUTO_LAND},
		{5, Action::Hold, vs::NAVIGATION_STATE_AUTO_LOITER},
		{6, Action::Terminate, vs::NAVIGATION_STATE_TERMINATION},
		{7, Action::Disarm, vs::NAVIGATION_STATE_OFFBOARD},
		{42, Action::FallbackPosCtrl, vs::NAVIGATION_STATE_POSCTL},
	};

	for (const Offboard &o : offboard) {
		// Set anew for every row, so that a mode written for the previous row cannot make this one
		// pass. Row 7 expects to find this starting value still in place.
		uint8_t mode = vs::NAVIGATION_STATE_OFFBOARD;
		EXPECT_EQ(int(Failsafe::fromOffboardLossActParam(o.value, mode)), int(o.action)) << o.value;
		EXPECT_EQ(int(mode), int(o.mode)) << o.value;
	}
}

// Checks which bit of an exception mask exempts which user intended mode from a failsafe.
TEST(FailsafePolicy, ModeExemptions)
{
	struct Exempt {
		uint8_t mode;
		int bit;   // -1: never exempt
	};
	// Bit 0 belongs to the mission, bit 1 to the other automatic modes listed, bit 2 to offboard,
	// bit 3 to the external modes (first and last are tried) and bit 4 to altitude cruise.
	const Exempt cases[] {
		{vs::NAVIGATION_STATE_AUTO_MISSION, 0}, {vs::NAVIGATION_STATE_AUTO_LOITER, 1}, {vs::NAVIGATION_STATE_AUTO_RTL, 1},
		{vs::NAVIGATION_STATE_GUIDED_COURSE, 1}, {vs::NAVIGATION_STATE_DESCEND, 1}, {vs::NAVIGATION_STATE_AUTO_TAKEOFF, 1},
		{vs::NAVIGATION_STATE_AUTO_LAND, 1}, {vs::NAVIGATION_STATE_AUTO_FOLLOW_TARGET, 1},
		{vs::NAVIGATION_STATE_AUTO_PRECLAND, 1}, {vs::NAVIGATION_STATE_ORBIT, 1},
		{vs::NAVIGATION_STATE_AUTO_VTOL_TAKEOFF, 1}, {vs::NAVIGATION_STATE_OFFBOARD, 2},
		{vs::NAVIGATION_STATE_EXTERNAL1, 3}, {vs::NAVIGATION_STATE_EXTERNAL8, 3}, {vs::NAVIGATION_STATE_ALTITUDE_CRUISE, 4},
		{vs::NAVIGATION_STATE_POSCTL, -1}, {vs::NAVIGATION_STATE_MANUAL, -1}, {vs::NAVIGATION_STATE_STAB, -1},
		{vs::NAVIGATION_STATE_TERMINATION, -1},
	};

	for (const Exempt &c : cases) {
		// Trying the bits one at a time proves both directions: for ORBIT the mask 2 must exempt,
		// while 1, 4, 8 and 16 must not. A row with -1 matches no bit, so all five masks must be
		// refused.
		for (int bit = 0; bit < 5; ++bit) {
			EXPECT_EQ(Failsafe::isFailsafeIgnored(c.mode, 1 << bit), bit == c.bit) << int(c.mode) << " bit " << bit;
		}

		EXPECT_FALSE(Failsafe::isFailsafeIgnored(c.mode, 0));
	}
}

// Base for the tests that run the whole policy over time through Driver. Driver starts armed, as a
// rotary wing in position mode, so a test that needs an arming edge has to disarm first.
class FailsafePolicyRun : public testing::Test
{
protected:
	static void SetUpTestSuite() { param_test::start(); }
	void SetUp() override
	{
		// Parameters outlive a test, so the store is reset before each one. The reset has to come
		// before the next line, or it would wipe the zero again. With that zero a test can expect
		// the final action in the very cycle that sees a flag.
		param_test::reset_store();
		param_test::set_float("COM_FAIL_ACT_T", 0.f);
	}
};

// A signal that is already missing when the vehicle arms must not trigger anything. It has to be
// seen present once, and only a loss after that leads to the configured action.
TEST_F(FailsafePolicyRun, ManualControlLostAtArmingActsOnlyAfterItWasPresent)
{
	Driver<Failsafe> d;
	// The disarmed cycle at 0.0 followed by the armed one at 0.1 shows the policy an arming with
	// the signal already lost.
	d.state.armed = false;
	d.flags.manual_control_signal_lost = true;
	d.cycle(0.0);
	d.state.armed = true;
	d.cycle(0.1);
	// Runs a cycle every 10 ms up to 2.0 s, so the loss present at arming is also shown not to
	// take effect after a while.
	d.runTo(2.0);
	EXPECT_EQ(d.failsafe.selectedAction(), Action::None);
	d.flags.manual_control_signal_lost = false;
	// This cycle with the signal present is essential: without it the policy would see one
	// unbroken loss and the next check would still find None.
	d.cycle(2.1);
	d.flags.manual_control_signal_lost = true;
	d.cycle(2.2);
	EXPECT_EQ(d.failsafe.selectedAction(), Action::RTL) << "NAV_RCL_ACT 2";

	// manual control disabled (COM_RC_IN_MODE 4) or the mode exempt: nothing
	for (int variant = 0; variant < 2; ++variant) {
		// Without this reset the COM_RC_IN_MODE value of variant 0 would still hold in variant 1
		// and explain its None by itself.
		param_test::reset_store();
		param_test::set_float("COM_FAIL_ACT_T", 0.f);
		// The exception mask 2 is 1 << 1, the bit that exempts AUTO_LOITER in the ModeExemptions
		// table.
		param_test::set_int(variant == 0 ? "COM_RC_IN_MODE" : "COM_RCL_EXCEPT", variant == 0 ? 4 : 2);
		Driver<Failsafe> e;
		e.state.user_intended_mode = vs::NAVIGATION_STATE_AUTO_LOITER;
		// The signal is present in this armed cycle, so the None below cannot come from the rule
		// that a loss at arming is ignored.
		e.cycle(0.0);
		e.flags.manual_control_signal_lost = true;
		e.cycle(0.1);
		EXPECT_EQ(e.failsafe.selectedAction(), Action::None) << variant;
	}
}

// Value 3 of NAV_DLL_ACT means Land in the link table. The last row proves that this setting does
// act when armed in position mode, so the None of the other rows comes from being disarmed or
// already landing.
TEST_F(FailsafePolicyRun, LinkLossIgnoredDisarmedAndWhileLanding)
{
	param_test::set_int("NAV_DLL_ACT", 3);
	struct Case {
		bool armed;
		uint8_t mode;
		Action action;
	};
	const Case cases[] {
		{false, vs::NAVIGATION_STATE_POSCTL, Action::None},
		{true, vs::NAVIGATION_STATE_AUTO_LAND, Action::None},
		{true, vs::NAVIGATION_STATE_AUTO_PRECLAND, Action::None},
		{true, vs::NAVIGATION_STATE_POSCTL, Action::Land},
	};

	for (const Case &c : cases) {
		// A new driver for each row keeps an action selected in one case from carrying over into
		// the next.
		Driver<Failsafe> d;
		d.state.armed = c.armed;
		d.state.user_intended_mode = c.mode;
		d.cycle(0.0);
		d.flags.gcs_connection_lost = true;
		d.cycle(0.1);
		EXPECT_EQ(int(d.failsafe.selectedAction()), int(c.action)) << int(c.mode);
	}
}

// With COM_LOW_BAT_ACT at 2 a critical battery would normally mean Land, as the row {2, 2} of the
// battery table says. Here level 2 is already present at arming, so it may only warn. The rise to
// level 3 happens in flight and does bring the landing.
TEST_F(FailsafePolicyRun, BatteryCriticalAtArmingOnlyWarnsUntilEmergency)
{
	param_test::set_int("COM_LOW_BAT_ACT", 2);
	Driver<Failsafe> d;
	d.state.armed = false;
	d.flags.battery_warning = 2;
	d.cycle(0.0);
	d.state.armed = true;
	d.cycle(0.1);
	EXPECT_EQ(d.failsafe.selectedAction(), Action::Warn);
	d.flags.battery_warning = 3;
	d.cycle(5.0);
	EXPECT_EQ(d.failsafe.selectedAction(), Action::Land);
}

// The same failure is answered by the time since arming. Two seconds after it the vehicle disarms
// whatever the breaker says; five seconds after it the vehicle terminates, or only warns if the
// breaker is engaged. Critical failure and altitude loss must behave alike.
TEST_F(FailsafePolicyRun, CriticalFailureDisarmsEarlyAndTerminatesLater)
{
	struct Case {
		double failure_at;
		bool breaker_engaged;
		Action action;
	};
	const Case cases[] {
		{2.0, false, Action::Disarm},
		{2.0, true, Action::Disarm},
		{5.0, false, Action::Terminate},
		{5.0, true, Action::Warn},
	};

	for (const Case &c : cases) {
		for (int alt_loss = 0; alt_loss < 2; ++alt_loss) {
			// Written in every pass, the 0 included, because the store is not reset inside the
			// loop: the engaged value of the second row would otherwise still hold in the third.
			// It comes before the driver is built so that the policy starts with it.
			param_test::set_int("CBRK_FLIGHTTERM", c.breaker_engaged ? Failsafe::kFlightTerminationBreaker : 0);
			Driver<Failsafe> d;
			d.state.armed = false;
			d.cycle(0.0);
			d.state.armed = true;
			d.cycle(0.01);
			// Fills the time from arming to the failure with 10 ms cycles, so the policy sees a
			// continuous healthy flight first.
			d.runTo(c.failure_at);
			(alt_loss ? d.flags.fd_alt_loss : d.flags.fd_critical_failure) = true;
			d.cycle(c.failure_at + 0.01);
			EXPECT_EQ(int(d.failsafe.selectedAction()), int(c.action))
					<< c.failure_at << " s, breaker " << c.breaker_engaged << ", altitude loss " << alt_loss;
		}
	}
}

// Inside the spool-up time both failures disarm. After it an ESC arming failure no longer matters,
// while an unhealthy battery still gives a warning.
TEST_F(FailsafePolicyRun, SpoolupFailuresDisarm)
{
	param_test::set_float("COM_SPOOLUP_TIME", 1.f);
	struct Case {
		bool esc;
		double at;
		Action action;
	};
	// Arming happens at 0.01 s and the flag is seen at 0.51 s or 1.51 s, which is 0.5 s or 1.5 s
	// later, one on either side of the 1 s set above.
	const Case cases[] {
		{true, 0.5, Action::Disarm}, {true, 1.5, Action::None}, {false, 0.5, Action::Disarm}, {false, 1.5, Action::Warn},
	};

	for (const Case &c : cases) {
		Driver<Failsafe> d;
		d.state.armed = false;
		d.cycle(0.0);
		d.state.armed = true;
		d.cycle(0.01);
		d.runTo(c.at);
		(c.esc ? d.flags.fd_esc_arming_failure : d.flags.battery_unhealthy) = true;
		d.cycle(c.at + 0.01);
		EXPECT_EQ(int(d.failsafe.selectedAction()), int(c.action)) << (c.esc ? "ESC " : "battery ") << c.at;
	}
}

// Raises one flag at a time in one mode and checks the action the complete policy selects, so a
// flag wired to the wrong parameter or mode shows up here even if the translation itself is right.
TEST_F(FailsafePolicyRun, ConditionGates)
{
	struct Case {
		const char *name;
		// Null leaves every parameter but COM_FAIL_ACT_T at its default, so such rows also depend
		// on the default values.
		const char *param;
		int32_t value;
		uint8_t mode;
		// A pointer to member lets the row name the flag to raise, so a single loop can serve
		// conditions stored in different fields.
		bool failsafe_flags_s::*flag;
		Action action;
	};
	// Rows in pairs show a gate. Low position accuracy acts in loiter but not in position mode,
	// and the quadchute acts in mission but not in position mode. A navigator failure holds in a
	// mission but lands if the return itself was running.
	const Case cases[] {
		{"wind", "COM_WIND_MAX_ACT", 5, vs::NAVIGATION_STATE_POSCTL, &failsafe_flags_s::wind_limit_exceeded, Action::Land},
		{"flight time", nullptr, 0, vs::NAVIGATION_STATE_POSCTL, &failsafe_flags_s::flight_time_limit_exceeded, Action::RTL},
		{"accuracy in loiter", nullptr, 0, vs::NAVIGATION_STATE_AUTO_LOITER, &failsafe_flags_s::position_accuracy_low, Action::RTL},
		{"accuracy in position", nullptr, 0, vs::NAVIGATION_STATE_POSCTL, &failsafe_flags_s::position_accuracy_low, Action::None},
		{"navigator in RTL", nullptr, 0, vs::NAVIGATION_STATE_AUTO_RTL, &failsafe_flags_s::navigator_failure, Action::Land},
		{"navigator in mission", nullptr, 0, vs::NAVIGATION_STATE_AUTO_MISSION, &failsafe_flags_s::navigator_failure, Action::Hold},
		{"geofence", nullptr, 0, vs::NAVIGATION_STATE_POSCTL, &failsafe_flags_s::geofence_breached, Action::Hold},
		{"mission failure", nullptr, 0, vs::NAVIGATION_STATE_AUTO_MISSION, &failsafe_flags_s::mission_failure, Action::RTL},
		{"quadchute in mission", "COM_QC_ACT", 1, vs::NAVIGATION_STATE_AUTO_MISSION, &failsafe_flags_s::vtol_fixed_wing_system_failure, Action::Land},
		{"quadchute in position", "COM_QC_ACT", 1, vs::NAVIGATION_STATE_POSCTL, &failsafe_flags_s::vtol_fixed_wing_system_failure, Action::None},
		{"remaining time", "COM_FLTT_LOW_ACT", 3, vs::NAVIGATION_STATE_POSCTL, &failsafe_flags_s::battery_low_remaining_time, Action::RTL},
		{"parachute", "COM_PARACHUTE", 3, vs::NAVIGATION_STATE_POSCTL, &failsafe_flags_s::parachute_unhealthy, Action::Land},
		{"remote ID off", "COM_ARM_ODID", 2, vs::NAVIGATION_STATE_POSCTL, &failsafe_flags_s::remote_id_unhealthy, Action::None},
		{"remote ID", "COM_ARM_ODID", 4, vs::NAVIGATION_STATE_POSCTL, &failsafe_flags_s::remote_id_unhealthy, Action::Land},
		{"imbalanced prop", nullptr, 0, vs::NAVIGATION_STATE_POSCTL, &failsafe_flags_s::fd_imbalanced_prop, Action::Warn},
		{"motor", "COM_ACT_FAIL_ACT", 2, vs::NAVIGATION_STATE_POSCTL, &failsafe_flags_s::fd_motor_failure, Action::Land},
		{"GNSS", "COM_GNSSLOSS_ACT", 1, vs::NAVIGATION_STATE_POSCTL, &failsafe_flags_s::gnss_lost, Action::RTL},
	};

	for (const Case &c : cases) {
		// The parameter of the previous row must not reach this one, and the reset also drops the
		// zero from SetUp, so that is set again.
		param_test::reset_store();
		param_test::set_float("COM_FAIL_ACT_T", 0.f);

		if (c.param != nullptr) {
			param_test::set_int(c.param, c.value);
		}

		Driver<Failsafe> d;
		// Chosen before the first cycle, so the policy starts in this mode and the flag is the
		// only change it sees later.
		d.state.user_intended_mode = c.mode;
		d.cycle(0.0);
		d.flags.*c.flag = true;
		// Failures soon after arming can be answered differently, as the two tests above show.
		// This cycle is 5 s after the first armed one.
		d.cycle(5.0);
		EXPECT_EQ(int(d.failsafe.selectedAction()), int(c.action)) << c.name;
	}
}

// With manual control disabled and no action set for the ground link, losing that link does not
// stop a running mission. Once the mission is finished nothing is left to steer the vehicle, and
// it must return.
TEST_F(FailsafePolicyRun, MissionControlLostWithoutAnyLinkAction)
{
	param_test::set_int("COM_RC_IN_MODE", 4);
	Driver<Failsafe> d;
	d.state.user_intended_mode = vs::NAVIGATION_STATE_AUTO_MISSION;
	d.cycle(0.0);
	d.flags.gcs_connection_lost = true;
	d.cycle(0.1);
	EXPECT_EQ(d.failsafe.selectedAction(), Action::None) << "mission not finished";
	// The link stays lost and nothing else changes, so the end of the mission alone must bring the
	// return.
	d.state.mission_finished = true;
	d.cycle(0.2);
	EXPECT_EQ(d.failsafe.selectedAction(), Action::RTL);
}

// While manual control is available, losing the offboard signal hands over to the pilot in
// position mode. If manual control is lost as well, there is no pilot to take over and the action
// for manual control loss applies.
TEST_F(FailsafePolicyRun, OffboardLossFallsBackOrTakesTheManualLossAction)
{
	Driver<Failsafe> d;
	d.state.user_intended_mode = vs::NAVIGATION_STATE_OFFBOARD;
	d.cycle(0.0);
	d.flags.offboard_control_signal_lost = true;
	d.cycle(0.1);
	EXPECT_EQ(d.failsafe.selectedAction(), Action::FallbackPosCtrl);
	EXPECT_EQ(d.navState(), vs::NAVIGATION_STATE_POSCTL);
	// The offboard flag stays raised, so this is a double loss and not a new, separate one.
	d.flags.manual_control_signal_lost = true;
	d.cycle(0.2);
	EXPECT_EQ(d.failsafe.selectedAction(), Action::RTL) << "NAV_RCL_ACT 2";

	// Value 7 is Disarm in the offboard table. The second driver is built after the change so that
	// its policy starts with the new value.
	param_test::set_int("COM_OBL_RC_ACT", 7);
	Driver<Failsafe> e;
	e.state.user_intended_mode = vs::NAVIGATION_STATE_OFFBOARD;
	e.cycle(0.0);
	e.flags.offboard_control_signal_lost = true;
	e.cycle(0.1);
	EXPECT_EQ(e.failsafe.selectedAction(), Action::Disarm);
}

// NAV_DLL_ACT 2 would mean RTL for a lost link. During the takeoff neither that nor the lost
// manual control may act, but the exemption ends as soon as the takeoff is reported finished.
TEST_F(FailsafePolicyRun, VtolTakeoffIsExemptFromLinkLosses)
{
	param_test::set_int("NAV_DLL_ACT", 2);
	Driver<Failsafe> d;
	d.state.user_intended_mode = vs::NAVIGATION_STATE_AUTO_VTOL_TAKEOFF;
	d.state.vtol_in_transition_mode = true;
	d.cycle(0.0);
	d.flags.gcs_connection_lost = d.flags.manual_control_signal_lost = true;
	d.cycle(0.1);
	EXPECT_EQ(d.failsafe.selectedAction(), Action::None);
	// Both losses are still present, so the return follows without any new failure.
	d.state.mission_finished = true;
	d.cycle(0.2);
	EXPECT_EQ(d.failsafe.selectedAction(), Action::RTL);
}

// Driver feeds the mode returned by the policy back into the user intention, which is how the
// replaced mode becomes visible here. ORBIT is kept while the failsafe acts and turns into
// AUTO_LOITER when it ends.
TEST_F(FailsafePolicyRun, InterruptedOrbitResumesAsHold)
{
	// a return that ends with its condition, and a geofence hold the user leaves by selecting ORBIT again
	for (int geofence = 0; geofence < 2; ++geofence) {
		// Value 2 is Hold in the geofence table. The flight time case is not affected by it.
		param_test::set_int("GF_ACTION", 2);
		Driver<Failsafe> d;
		d.state.user_intended_mode = vs::NAVIGATION_STATE_ORBIT;
		d.cycle(0.0);
		(geofence ? d.flags.geofence_breached : d.flags.flight_time_limit_exceeded) = true;
		d.cycle(0.1);
		EXPECT_EQ(d.failsafe.selectedAction(), geofence ? Action::Hold : Action::RTL);
		EXPECT_EQ(d.state.user_intended_mode, vs::NAVIGATION_STATE_ORBIT);
		d.flags.geofence_breached = d.flags.flight_time_limit_exceeded = false;

		if (geofence) {
			// The mode is the same as before, so only the mode_updated argument that switchMode
			// passes tells the policy that the user has chosen again.
			d.switchMode(0.2, vs::NAVIGATION_STATE_ORBIT);
			EXPECT_EQ(d.failsafe.selectedAction(), Action::Warn) << "taken over by the mode switch";

		} else {
			d.cycle(0.2);
			EXPECT_EQ(d.failsafe.selectedAction(), Action::None);
		}

		// Expected on both paths, even though the geofence case has just asked for ORBIT
		// explicitly.
		EXPECT_EQ(d.state.user_intended_mode, vs::NAVIGATION_STATE_AUTO_LOITER) << geofence;
	}
}
