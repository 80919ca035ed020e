// Mode availability from the flags, the offboard signal, manual control and ground-station link edges,
// the arming permission and the failure detector's flags.

#include "checks_test_harness.h"

#include "modeLinkChecks.hpp"
#include "sdCardChecks.hpp"
#include "systemChecks.hpp"

#include <fstream>
#include <kav_host/vfs_hooks.h>
#include <kav_os/fs.h>
#include <functional>

#include <modules/commander/mode_util.h>
#include <vidi/Publication.hpp>

using vs = vehicle_status_s;

namespace
{
// Both helpers ask the report left by the latest run() of that CheckRun, so they must be called
// before the next run replaces its result.
bool canRun(const CheckRun &r, uint8_t nav) { return r.report.canRun(nav); }
bool canArm(const CheckRun &r, uint8_t nav) { return r.report.canArm(nav); }
}

// Fixture with a new CheckRun for each test, while the parameter store is started once for the
// suite. Flags and status stay in _r from one run to the next within a test, so later steps build
// on what earlier ones left there.
class ModeLinkChecks : public testing::Test
{
protected:
	static void SetUpTestSuite() { param_test::start(); }
	void SetUp() override
	{
		// Parameters outlive a test, so without the reset a value such as COM_RC_IN_MODE 4 would
		// reach the tests that run afterwards.
		param_test::reset_store();
		// Writes the needs of each mode on a rotary-wing vehicle into the flags. The mode check
		// depends on them to tell which modes a raised flag takes away and which it spares.
		mode_util::getModeRequirements(vs::VEHICLE_TYPE_ROTARY_WING, _r.flags);
	}

	CheckRun _r;
};

// Raises one flag at a time and looks for one event, one mode lost and one kept, then goes through
// the parameters and the current mode, which change how strictly a flag is taken.
TEST_F(ModeLinkChecks, ModesFollowTheFlags)
{
	ModeChecks check;
	struct Case {
		const char *name;
		// Pointer to a member of the flags, so one loop can raise and clear a different flag for
		// each row.
		bool failsafe_flags_s::*flag;
		uint32_t id;
		uint8_t loses, keeps;   // a mode that can no longer run, one that still can
	};
	// Each row pairs a mode that needs the input with one that does not. With the relaxed local
	// position invalid, for instance, position control can neither run nor arm, while altitude
	// control still can do both.
	const Case cases[] {
		{"rates", &failsafe_flags_s::angular_velocity_invalid, events::ID("check_modes_angular_velocity"),
		 vs::NAVIGATION_STATE_STAB, vs::NAVIGATION_STATE_MANUAL},
		{"attitude", &failsafe_flags_s::attitude_invalid, events::ID("check_modes_attitude"),
		 vs::NAVIGATION_STATE_STAB, vs::NAVIGATION_STATE_MANUAL},
		{"local position", &failsafe_flags_s::local_position_invalid_relaxed, events::ID("check_modes_local_pos"),
		 vs::NAVIGATION_STATE_POSCTL, vs::NAVIGATION_STATE_ALTCTL},
		{"global position", &failsafe_flags_s::global_position_invalid, events::ID("check_modes_global_pos"),
		 vs::NAVIGATION_STATE_AUTO_LOITER, vs::NAVIGATION_STATE_POSCTL},
		{"altitude", &failsafe_flags_s::local_altitude_invalid, events::ID("check_modes_local_alt"),
		 vs::NAVIGATION_STATE_ALTCTL, vs::NAVIGATION_STATE_STAB},
		{"mission", &failsafe_flags_s::auto_mission_missing, events::ID("check_modes_mission"),
		 vs::NAVIGATION_STATE_AUTO_MISSION, vs::NAVIGATION_STATE_AUTO_LOITER},
		{"home", &failsafe_flags_s::home_position_invalid, events::ID("check_modes_home_position"),
		 vs::NAVIGATION_STATE_AUTO_RTL, vs::NAVIGATION_STATE_AUTO_LOITER},
		{"manual control", &failsafe_flags_s::manual_control_signal_lost, events::ID("check_modes_manual_control"),
		 vs::NAVIGATION_STATE_POSCTL, vs::NAVIGATION_STATE_AUTO_LOITER},
	};
	// Manual as the current mode keeps the cannot-take-off event out of the table's runs; the step
	// with AUTO_RTL further down shows that event appear.
	_r.status.nav_state = vs::NAVIGATION_STATE_MANUAL;

	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		_r.flags.*c.flag = true;
		_r.run(check);
		// The whole list is compared, so a second event raised by the same flag fails the row as
		// well.
		EXPECT_EQ(_r.ids(), std::vector<uint32_t> {c.id});
		EXPECT_FALSE(canRun(_r, c.loses));
		EXPECT_FALSE(canArm(_r, c.loses));
		EXPECT_TRUE(canRun(_r, c.keeps));
		EXPECT_TRUE(canArm(_r, c.keeps));
		EXPECT_TRUE(_r.texts.empty());
		// Cleared again because the next row expects the event of its own flag alone.
		_r.flags.*c.flag = false;
	}

	// manual control lost: a warning for no mode, yet its modes cannot arm; with COM_RC_IN_MODE 4 an error
	_r.flags.manual_control_signal_lost = true;
	_r.run(check);
	// The mask is compared as a whole: remote_control must be the one component with a warning.
	EXPECT_EQ(_r.armingWarning(), uint32_t(health_component_t::remote_control));
	param_test::set_int("COM_RC_IN_MODE", 4);
	// Nothing but the parameter has changed since the last run, so the step from warning to error
	// comes from COM_RC_IN_MODE.
	_r.run(check);
	EXPECT_EQ(_r.armingError(), uint32_t(health_component_t::remote_control));
	_r.flags.manual_control_signal_lost = false;

	// a missing mission withholds arming everywhere only with COM_ARM_MIS_REQ
	param_test::set_int("COM_ARM_MIS_REQ", 1);
	_r.flags.auto_mission_missing = true;
	_r.run(check);
	// Running and arming are separate answers: manual flight needs no mission and can still run,
	// yet it may not be armed while the mission is required and missing.
	EXPECT_FALSE(canArm(_r, vs::NAVIGATION_STATE_MANUAL));
	EXPECT_TRUE(canRun(_r, vs::NAVIGATION_STATE_MANUAL));
	_r.flags.auto_mission_missing = false;

	_r.status.nav_state = vs::NAVIGATION_STATE_AUTO_RTL;   // in mode_req_prevent_arming
	_r.run(check);
	EXPECT_EQ(_r.ids(), std::vector<uint32_t> {events::ID("check_modes_cannot_takeoff")});
	_r.flags.wind_limit_exceeded = true;
	// AUTO_RTL is still the current mode here, so the event list is left out and just the effect
	// of the wind flag on the mission mode is examined.
	_r.run(check);
	EXPECT_FALSE(canRun(_r, vs::NAVIGATION_STATE_AUTO_MISSION));
}

// Offboard counts as lost in three ways: no message at all, a message whose kind of setpoint lacks
// its estimate, and a message that has grown too old.
TEST_F(ModeLinkChecks, OffboardSignal)
{
	OffboardChecks check;
	// Nothing has been published yet, so this run covers the case without any offboard message.
	_r.run(check);
	EXPECT_TRUE(_r.flags.offboard_control_signal_lost);
	EXPECT_EQ(_r.ids(), std::vector<uint32_t> {events::ID("check_modes_offboard_signal_lost")});
	EXPECT_FALSE(canRun(_r, vs::NAVIGATION_STATE_OFFBOARD));

	vIDI::Publication<offboard_control_mode_s> pub{ORB_ID(offboard_control_mode)};
	offboard_control_mode_s mode{};
	mode.timestamp = hrt_absolute_time();
	// Position is the one kind of control set in the zeroed message, which is why the local
	// position estimate decides the result below.
	mode.position = true;
	pub.publish(mode);
	_r.run(check);
	EXPECT_FALSE(_r.flags.offboard_control_signal_lost);
	EXPECT_TRUE(_r.ids().empty());

	// The message is still fresh, so the lost flag now comes from the missing estimate, and the
	// different event id tells the two causes apart.
	_r.flags.local_position_invalid = true;
	_r.run(check);
	EXPECT_TRUE(_r.flags.offboard_control_signal_lost);
	EXPECT_EQ(_r.ids(), std::vector<uint32_t> {events::ID("check_modes_offboard_no_local_position")});

	_r.flags.local_position_invalid = false;
	// The estimate is restored first and nothing is published again, so age alone can raise the
	// flag: 1.1 s have passed against a limit of 1 s.
	kav_usleep(1100000);   // COM_OF_LOSS_T 1 s
	_r.run(check);
	EXPECT_TRUE(_r.flags.offboard_control_signal_lost);
}

// Follows one signal through never seen, received, lost and regained, where events belong to the
// changes and not to the states.
TEST_F(ModeLinkChecks, ManualControlLostAndRegainedEdges)
{
	// The same object must serve the whole test, because it remembers earlier passes to find a
	// change; a new one would start again at never seen.
	RcAndDataLinkChecks check;
	_r.run(check);
	EXPECT_TRUE(_r.flags.manual_control_signal_lost);
	EXPECT_TRUE(_r.ids().empty()) << "never seen: no event";

	vIDI::Publication<manual_control_setpoint_s> pub{ORB_ID(manual_control_setpoint)};
	manual_control_setpoint_s sp{};
	sp.valid = true;
	sp.timestamp = hrt_absolute_time();
	pub.publish(sp);
	_r.run(check);
	EXPECT_FALSE(_r.flags.manual_control_signal_lost);
	EXPECT_TRUE(_r.ids().empty()) << "the first setpoint raises no regained event";
	// Receiving a setpoint also marks remote control as present in the report, apart from the lost
	// flag.
	EXPECT_NE(_r.present() & uint32_t(health_component_t::remote_control), 0u);

	// The setpoint is left to age 0.6 s, past the 0.5 s limit, without a new one being published.
	kav_usleep(600000);   // COM_RC_LOSS_T 0.5 s
	_r.run(check);
	EXPECT_TRUE(_r.flags.manual_control_signal_lost);
	EXPECT_EQ(_r.ids(), std::vector<uint32_t> {events::ID("commander_rc_lost")});
	// The signal is still lost on this pass, but the change was already reported on the one
	// before.
	_r.run(check);
	EXPECT_TRUE(_r.ids().empty()) << "lost once";

	sp.timestamp = hrt_absolute_time();
	pub.publish(sp);
	_r.run(check);
	// An ASSERT, since events[0] is read next and must exist.
	ASSERT_EQ(_r.ids(), std::vector<uint32_t> {events::ID("commander_rc_regained")});
	float seconds = 0.f;
	// The outage time is the first event argument; its four bytes are copied out as a float, which
	// needs no alignment of the argument buffer.
	memcpy(&seconds, _r.events[0].arguments, 4);
	// The outage is about the 0.6 s slept above, and the tolerance leaves room for the time the
	// passes take.
	EXPECT_NEAR(seconds, 0.6f, 0.05f);

	// the ground-station link: information only unless a loss action is set
	_r.status.gcs_connection_lost = true;
	// Manual control was regained just before and no time is slept in between, so the link event
	// is expected alone.
	_r.run(check);
	EXPECT_TRUE(_r.flags.gcs_connection_lost);
	EXPECT_EQ(_r.ids(), std::vector<uint32_t> {events::ID("check_rc_dl_no_dllink")});
	// Without a loss action the event is still sent, but every mode can arm and the operator gets
	// no text.
	EXPECT_TRUE(_r.canArmAll());
	EXPECT_TRUE(_r.texts.empty());
	param_test::set_int("NAV_DLL_ACT", 2);
	// The link state is unchanged; the action in NAV_DLL_ACT turns the same loss into a failure
	// that withholds arming and is told to the operator.
	_r.run(check);
	EXPECT_TRUE(_r.canArmNone());
	EXPECT_EQ(_r.texts, std::vector<std::string> {"Preflight Fail: No connection to the GCS"});
}

// Two checks in turn: the parameter that forbids arming altogether, then each detector flag with
// its event, text and failsafe flag.
TEST_F(ModeLinkChecks, ArmPermissionAndFailureDetector)
{
	ArmPermissionChecks permission;
	_r.run(permission);
	EXPECT_TRUE(_r.ids().empty());
	param_test::set_int("COM_ARMABLE", 0);
	_r.run(permission);
	EXPECT_EQ(_r.ids(), std::vector<uint32_t> {events::ID("check_armable_configuration")});
	EXPECT_EQ(_r.texts, std::vector<std::string> {"Preflight Fail: Vehicle is in safety configuration"});

	FailureDetectorChecks fd;
	// Raised by hand, because a flag that starts false could not show whether the check left it
	// alone or cleared it.
	_r.flags.fd_critical_failure = true;
	_r.run(fd);
	EXPECT_TRUE(_r.flags.fd_critical_failure) << "no status: the flags keep their values";

	struct Case {
		bool failure_detector_status_s::*field;
		uint32_t id;
		const char *text;
		// The failsafe flags expected after the row. Roll, pitch and the external trigger share
		// the critical one, altitude loss and the propeller have their own.
		bool critical, alt_loss, imbalanced;
	};
	const Case cases[] {
		{&failure_detector_status_s::fd_roll, events::ID("check_failure_detector_roll"), "Preflight Fail: Attitude failure (roll)", true, false, false},
		{&failure_detector_status_s::fd_pitch, events::ID("check_failure_detector_pitch"), "Preflight Fail: Attitude failure (pitch)", true, false, false},
		{&failure_detector_status_s::fd_alt, events::ID("check_failure_detector_alt"), "Preflight Fail: Altitude failure", false, true, false},
		{&failure_detector_status_s::fd_ext, events::ID("check_failure_detector_ext"), "Preflight Fail: triggered by external system", true, false, false},
		{&failure_detector_status_s::fd_imbalanced_prop, events::ID("check_failure_detector_imbalanced_prop"), "Preflight Fail: Imbalanced propeller detected", false, false, true},
	};
	vIDI::Publication<failure_detector_status_s> pub{ORB_ID(failure_detector_status)};

	for (const Case &c : cases) {
		// A new zeroed message for each row takes back the field set by the row before.
		failure_detector_status_s s{};
		s.*c.field = true;
		pub.publish(s);
		_r.run(fd);
		EXPECT_EQ(_r.ids(), std::vector<uint32_t> {c.id}) << c.text;
		EXPECT_EQ(_r.texts, std::vector<std::string> {c.text});
		// All three flags are compared each time, so a stale one is noticed too: the altitude row
		// expects the critical flag raised by roll and pitch to be false again.
		EXPECT_EQ(_r.flags.fd_critical_failure, c.critical) << c.text;
		EXPECT_EQ(_r.flags.fd_alt_loss, c.alt_loss) << c.text;
		EXPECT_EQ(_r.flags.fd_imbalanced_prop, c.imbalanced) << c.text;
	}
}

// The card goes from missing through unreadable and inserted to removed again, then a crash dump
// is found on a new card by a new check.
TEST_F(ModeLinkChecks, SdCardAndCrashDumps)
{
	{
		// The inner block ends the life of this check and its card. This check has already seen a
		// card and would no longer report a missing one.
		SdCardChecks check;
		// No storage has been set up at this point, so the mount point has no card behind it.
		_r.run(check);
		EXPECT_EQ(_r.ids(), std::vector<uint32_t> {events::ID("check_missing_fmu_sdcard")});
		EXPECT_EQ(_r.texts, std::vector<std::string> {"Preflight Fail: Missing FMU SD Card"});
		EXPECT_TRUE(_r.canArmAll()) << "a missing card does not block arming";

		// a card whose file system cannot be read (removed behind its mount) is still missing
		param_test::Storage card;
		// The card is taken out before the check has ever found it, so the object still counts as
		// one that has not detected a card.
		ASSERT_EQ(kav_card_set(SdCardChecks::kMountPoint, 0, 0, true), 0);
		_r.run(check);
		EXPECT_EQ(_r.ids(), std::vector<uint32_t> {events::ID("check_missing_fmu_sdcard")});

		ASSERT_EQ(kav_card_set(SdCardChecks::kMountPoint, 0, 0, false), 0);   // inserted: found on the next pass
		_r.run(check);
		EXPECT_TRUE(_r.ids().empty());

		ASSERT_EQ(kav_card_set(SdCardChecks::kMountPoint, 0, 0, true), 0);   // removed after detection: not again
		_r.run(check);
		EXPECT_TRUE(_r.ids().empty());
	}

	param_test::Storage card;
	// The temporary stream is destroyed at the end of the statement, which flushes and closes the
	// file before the check looks for it.
	std::ofstream(card.host_dir() + "/sd/fault_2026_12_28.log") << "dump";
	SdCardChecks check;
	_r.run(check);
	EXPECT_EQ(_r.ids(), std::vector<uint32_t> {events::ID("check_hardfault_present")});
	EXPECT_EQ(_r.texts, std::vector<std::string> {"Preflight Fail: Crash dumps present on SD"});
	// Unlike a missing card, a crash dump withholds arming in every mode.
	EXPECT_TRUE(_r.canArmNone());
	param_test::set_int("COM_ARM_HFLT_CHK", 0);
	// The dump is still on the card; the parameter alone silences the check.
	_r.run(check);
	EXPECT_TRUE(_r.ids().empty());
}

// Runs the system conditions one at a time against a baseline in which the others are fulfilled or
// not asked for.
TEST_F(ModeLinkChecks, SystemState)
{
	SystemChecks check;
	// Both positions are invalid from the start, so the empty list shows that the default
	// parameters tolerate this.
	_r.flags.global_position_invalid = _r.flags.home_position_invalid = true;
	_r.run(check);
	EXPECT_TRUE(_r.ids().empty()) << "defaults: USB breaker engaged, flying without GNSS allowed";

	struct Case {
		const char *name;
		// Changes the baseline of the row through the run it is given, or through the parameter
		// store and the armed topic.
		std::function<void(CheckRun &)> set;
		uint32_t id;
		const char *text;
	};
	// Declared ahead of the table because the termination row captures it by reference and
	// publishes through it.
	vIDI::Publication<actuator_armed_s> armed_pub{ORB_ID(actuator_armed)};
	// Rows depend on the order of the conditions in the check. With GNSS required and both
	// positions invalid, only the global position is reported; the home row has to clear that flag
	// before the home condition shows.
	const Case cases[] {
		{"termination", [&](CheckRun &) { actuator_armed_s a{}; a.termination = true; armed_pub.publish(a); },
		 events::ID("check_system_flight_term_active"), "Preflight Fail: Flight termination active"},
		{"usb", [](CheckRun &r) { param_test::set_int("CBRK_USB_CHK", 0); r.status.usb_connected = true; },
		 events::ID("check_system_usb_connected"), "Preflight Fail: Flying with USB is not safe"},
		{"global position", [](CheckRun &) { param_test::set_int("COM_ARM_WO_GPS", 0); },
		 events::ID("check_system_no_global_pos"), "Preflight Fail: Global position estimate required"},
		{"home", [](CheckRun &r) { param_test::set_int("COM_ARM_WO_GPS", 0); r.flags.global_position_invalid = false; },
		 events::ID("check_system_no_home_pos"), "Preflight Fail: Home position required"},
		{"safety", [](CheckRun &r) { r.status.safety_button_available = true; r.status.safety_off = false; },
		 events::ID("check_system_safety_button"), "Preflight Fail: Press safety button first"},
		{"vtol in transition", [](CheckRun &r) { r.status.is_vtol = r.status.in_transition_mode = true; },
		 events::ID("check_system_vtol_in_transition"), "Preflight Fail: Vehicle is in transition state"},
		{"vtol as plane", [](CheckRun &r) { r.status.is_vtol = true; r.status.vehicle_type = vehicle_status_s::VEHICLE_TYPE_FIXED_WING; },
		 events::ID("check_system_vtol_in_fw_mode"), "Preflight Fail: Vehicle is not in multicopter mode"},
	};

	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		// A new run for each row, so status fields such as usb_connected do not carry over, while
		// the check object is shared.
		CheckRun r;
		r.flags.global_position_invalid = r.flags.home_position_invalid = true;
		// Takes back parameters of earlier rows, such as the breaker set to 0 by the USB row.
		param_test::reset_store();
		// The topic keeps its last message, so without this one the termination of the first row
		// would show up in the rows after it.
		armed_pub.publish(actuator_armed_s{});
		// The safety row sets this to false again, which works because the row's change is applied
		// after the baseline.
		r.status.safety_off = true;
		c.set(r);
		r.run(check);
		EXPECT_EQ(r.ids(), std::vector<uint32_t> {c.id});
		EXPECT_EQ(r.texts, std::vector<std::string> {c.text});
	}

	param_test::set_int("COM_ARM_WO_GPS", 2);   // taken as a bool: 2 allows like 1
	CheckRun r;
	r.flags.global_position_invalid = true;
	r.run(check);
	EXPECT_TRUE(r.ids().empty());
}

// Engages three switches at once and expects one event and one text for each, then none when
// armed.
TEST_F(ModeLinkChecks, SwitchesWhileDisarmed)
{
	ManualControlChecks check;
	_r.run(check);
	EXPECT_TRUE(_r.ids().empty()) << "no switches";
	vIDI::Publication<manual_control_switches_s> pub{ORB_ID(manual_control_switches)};
	manual_control_switches_s sw{};
	sw.return_switch = sw.kill_switch = sw.gear_switch = manual_control_switches_s::SWITCH_POS_ON;
	pub.publish(sw);
	_r.run(check);
	// The lists are compared in order: return, kill, gear.
	EXPECT_EQ(_r.ids(), (std::vector<uint32_t> {events::ID("check_man_control_rtl_engaged"),
				events::ID("check_man_control_kill_engaged"), events::ID("check_man_control_landing_gear_up")}));
	EXPECT_EQ(_r.texts, (std::vector<std::string> {"Preflight Fail: RTL switch engaged", "Preflight Fail: Kill switch engaged",
				"Preflight Fail: Landing gear switch set in UP position"}));
	_r.status.arming_state = vehicle_status_s::ARMING_STATE_ARMED;
	// The switches are still on; only the arming state differs from the run before.
	_r.run(check);
	EXPECT_TRUE(_r.ids().empty()) << "only while disarmed";
}

// Breaks the calibration of one channel, then of two more, and finally makes the calibration
// irrelevant.
TEST_F(ModeLinkChecks, RcCalibration)
{
	RcCalibrationChecks check;
	_r.run(check);
	EXPECT_TRUE(_r.ids().empty()) << "the default calibration is sound";
	param_test::set_float("RC3_MIN", 1100.f);
	// The trim lies 100 below the minimum just set, 1000 against 1100, and the text gives the two
	// numbers in that order.
	param_test::set_float("RC3_TRIM", 1000.f);
	param_test::set_float("RC3_MAX", 1900.f);
	_r.run(check);
	ASSERT_EQ(_r.ids(), std::vector<uint32_t> {events::ID("check_rc_trim_too_small")});
	EXPECT_EQ(_r.texts, std::vector<std::string> {"Preflight Fail: RC ERROR: RC3_TRIM < MIN (1000/1100)"});
	// The channel number travels in the event as well, here 3 for RC3.
	EXPECT_EQ(_r.events[0].arguments[5], 3);
	param_test::set_float("RC5_MAX", 2600.f);
	param_test::set_float("RC6_MIN", -5.f);
	// Channel 3 is still wrong, so its event comes first, followed by channel 5 with its maximum
	// of 2600 and channel 6 with its minimum of -5.
	_r.run(check);
	EXPECT_EQ(_r.ids(), (std::vector<uint32_t> {events::ID("check_rc_trim_too_small"), events::ID("check_rc_max_too_high"),
				events::ID("check_rc_min_too_small")}));
	param_test::set_int("COM_RC_IN_MODE", 1);   // MAVLink only: no RC calibration needed
	_r.run(check);
	EXPECT_TRUE(_r.ids().empty());
}
