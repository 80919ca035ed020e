// The supply checks (power module, rail voltage over time, redundancy, overcurrent) and the ESC checks
// (telemetry, online state, failures, arming state, motor current against command).

#include "checks_test_harness.h"

#include "batteryChecks.hpp"
#include "powerEscChecks.hpp"

#include <vidi/Publication.hpp>

using vs = vehicle_status_s;

namespace
{
uint32_t ID(const char *name) { return events::ID(name); }
}

class PowerEscChecksTest : public testing::Test
{
protected:
	// Runs once for the whole suite, before its first test.
	static void SetUpTestSuite() { param_test::start(); }
	void SetUp() override
	{
		// Parameters changed by one test must not leak into the next.
		param_test::reset_store();
		// Without this the module-missing failure would come first and hide what the other tests
		// look for.
		_r.status.power_input_valid = true;
	}

	void arm(bool armed) { _r.status.arming_state = armed ? vs::ARMING_STATE_ARMED : vs::ARMING_STATE_DISARMED; }

	// The check's own arguments start at byte 5 of the event's buffer; offset counts bytes from
	// there.
	float floatArgument(int event, int offset) const
	{
		// Byte 5 need not be aligned for a float, so the value is copied out rather than read
		// through a cast pointer.
		float v;
		memcpy(&v, _r.events[event].arguments + 5 + offset, 4);
		return v;
	}

	CheckRun _r;
};

TEST_F(PowerEscChecksTest, Supply)
{
	PowerChecks check;
	vIDI::Publication<system_power_s> pub{ORB_ID(system_power)};
	system_power_s power{};
	power.voltage5v_v = 5.f;
	power.brick_valid = 1;

	// Nothing is published yet, but only the missing module is reported: that failure comes before
	// the one for the absent topic.
	_r.status.power_input_valid = false;
	_r.run(check);
	EXPECT_EQ(_r.ids(), std::vector<uint32_t> {ID("check_avionics_power_missing")});
	EXPECT_EQ(_r.texts, std::vector<std::string> {"Preflight Fail: Power module not connected"});
	EXPECT_TRUE(_r.canArmNone());

	// With the module present, the unpublished topic is the next failure found.
	_r.status.power_input_valid = true;
	_r.run(check);
	EXPECT_EQ(_r.ids(), std::vector<uint32_t> {ID("check_missing_system_power")});
	EXPECT_EQ(_r.texts, std::vector<std::string> {"Preflight Fail: system power unavailable"});

	struct Case {
		const char *name;
		uint8_t usb, bricks, hipower_oc, periph_oc;
		int32_t required;
		std::vector<uint32_t> ids;
		std::vector<std::string> texts;
	};
	// Bricks are counted by set bits, not by value: 0b101 is two modules, hence "2 of 3". The
	// overcurrent row raises two events but no operator text, and the USB row holds three faults
	// at once to show that each is skipped.
	const Case cases[] {
		{"one module", 0, 1, 0, 0, 1, {}, {}},
		{"redundancy not met", 0, 0b101, 0, 0, 3, {ID("check_avionics_power_redundancy")},
		 {"Preflight Fail: Power redundancy not met: 2 of 3"}},
		{"overcurrents", 0, 1, 1, 1, 1, {ID("check_power_oc_hipower"), ID("check_power_oc_periph")}, {}},
		{"on USB nothing is tested", 1, 0, 1, 1, 3, {}, {}},
	};

	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		// The same check object runs all rows, so a changed parameter has to take effect without
		// building a new one.
		param_test::set_int("COM_POWER_COUNT", c.required);
		power.usb_connected = c.usb;
		power.brick_valid = c.bricks;
		power.hipower_5v_oc = c.hipower_oc;
		power.periph_5v_oc = c.periph_oc;
		pub.publish(power);
		_r.run(check);
		EXPECT_EQ(_r.ids(), c.ids);
		EXPECT_EQ(_r.texts, c.texts);
		// Every failure in the table also takes arming away; a row without events leaves all modes
		// armable.
		EXPECT_EQ(_r.canArmAll(), c.ids.empty());
	}

	// armed, the first overcurrent sends the landing advice once for the commander's life
	param_test::set_int("COM_POWER_COUNT", 1);
	// Starts from a zeroed sample, as the last row left USB connected, which would mute the
	// overcurrent.
	power = system_power_s{};
	power.voltage5v_v = 5.f;
	power.brick_valid = 1;
	power.periph_5v_oc = 1;
	pub.publish(power);
	arm(true);
	_r.run(check);
	EXPECT_EQ(_r.ids(), (std::vector<uint32_t> {ID("check_power_oc_report"), ID("check_power_oc_periph")}))
			<< "the advice goes out at once, the report's events after the pass";
	// Same sample, still armed: the periphery failure repeats on each pass, the advice does not.
	_r.run(check);
	EXPECT_EQ(_r.ids(), std::vector<uint32_t> {ID("check_power_oc_periph")});
	arm(false);

	// The overcurrent is still in the last sample, so the empty result comes from the breaker
	// alone.
	param_test::set_int("CBRK_SUPPLY_CHK", BatteryChecks::kSupplyCheckBreaker);
	_r.run(check);
	EXPECT_TRUE(_r.ids().empty());
}

TEST_F(PowerEscChecksTest, RailVoltageNeedsFifteenSeconds)
{
	PowerChecks check;
	vIDI::Publication<system_power_s> pub{ORB_ID(system_power)};
	system_power_s power{};
	power.brick_valid = 1;
	struct Case {
		float low, later;   // the voltage until it reports, and after
		uint32_t id;
		const char *text;
	};
	// Each second voltage is nearer to 5 V but still out of range, so the failure must stay while
	// its reported value must not move. The text pads the number to six characters, hence the
	// extra spaces.
	const Case cases[] {
		{4.6f, 4.65f, ID("check_avionics_power_low"), "Preflight Fail: Avionics Power low:   4.60 Volt"},
		{5.5f, 5.45f, ID("check_avionics_power_high"), "Preflight Fail: Avionics Power high:   5.50 Volt"},
	};

	for (const Case &c : cases) {
		SCOPED_TRACE(c.text);
		power.voltage5v_v = c.low;

		// The first pass starts the delay. Fourteen sleeps of 1 s and one of 0.999 s end at 14.999
		// s, and the last quiet pass runs at about 14 s.
		for (int s = 0; s < 15; ++s) {
			pub.publish(power);
			_r.run(check);
			EXPECT_TRUE(_r.ids().empty()) << s << " s";
			kav_usleep(s < 14 ? 1000000 : 999000);
		}

		// Brings the total to 15 s, where the next pass has to report.
		kav_usleep(1000);
		pub.publish(power);
		_r.run(check);
		ASSERT_EQ(_r.ids(), std::vector<uint32_t> {c.id});
		power.voltage5v_v = c.later;
		pub.publish(power);
		_r.run(check);
		ASSERT_EQ(_r.ids(), std::vector<uint32_t> {c.id});
		EXPECT_FLOAT_EQ(floatArgument(0, 0), c.low) << "the voltage when it turned";
		EXPECT_EQ(_r.texts, std::vector<std::string> {c.text});

		// One normal sample clears the failure at once, which also lets the next row start its own
		// 15 s from zero.
		power.voltage5v_v = 5.f;   // no delay back to normal
		pub.publish(power);
		_r.run(check);
		EXPECT_TRUE(_r.ids().empty());
	}
}

class EscTest : public PowerEscChecksTest
{
protected:
	// Four motors on ESC slots 1..4, all online and armed, reporting current.
	void SetUp() override
	{
		PowerEscChecksTest::SetUp();
		_esc.esc_count = 4;
		_esc.esc_online_flags = 0x0f;
		_esc.esc_armed_flags = 0x0f;

		for (int i = 0; i < 4; ++i) {
			// Slot i drives motor i + 1, so in these tests a slot's bit and its motor's bit in the
			// failure mask are the same.
			_esc.esc[i].actuator_function = uint8_t(esc_report_s::ACTUATOR_FUNCTION_MOTOR1 + i);
			// Equals the current expected at half command, so motors are in range unless a test
			// changes them.
			_esc.esc[i].esc_current = 17.5f;
		}
	}

	// Stamps all four reports with the current time before publishing; tests call it again after a
	// sleep, since a report older than 400 ms counts as offline.
	void publish()
	{
		for (int i = 0; i < 4; ++i) {
			_esc.esc[i].timestamp = hrt_absolute_time();
		}

		_pub.publish(_esc);
	}

	esc_status_s _esc{};
	vIDI::Publication<esc_status_s> _pub{ORB_ID(esc_status)};
};

TEST_F(EscTest, TelemetryOnlineAndFailures)
{
	param_test::set_int("COM_ARM_CHK_ESCS", 1);
	EscChecks check;
	_r.run(check);
	EXPECT_TRUE(_r.ids().empty()) << "3 s of grace after start";
	// Just past the 3 s of grace, still with nothing published.
	kav_usleep(3100000);
	_r.run(check);
	EXPECT_EQ(_r.ids(), std::vector<uint32_t> {ID("check_escs_telem_missing")});
	EXPECT_EQ(_r.texts, std::vector<std::string> {"Preflight Fail: ESC telemetry missing"});

	struct Case {
		const char *name;
		bool armed;
		uint16_t online;
		int failing_slot;   // 0: none
		uint16_t failures;
		std::vector<uint32_t> ids;
		std::vector<std::string> texts;
		uint8_t action;     // of the failure event
		uint16_t mask;
	};
	// Online flags hold one bit per slot: 0x0b lacks bit 2, so ESC 3 is offline and the mask is
	// 0x4; 0x06 lacks bits 0 and 3, giving 0x9. Two offline ESCs raise two events but share one
	// text. The action is 1 for landing, 2 for reducing throttle and 0 on the ground, where the
	// text carries no advice.
	const Case cases[] {
		{"all fine", false, 0x0f, 0, 0, {}, {}, 0, 0},
		{"ESC 3 offline", false, 0x0b, 0, 0, {ID("check_escs_offline")}, {"ESC3 offline. \t"}, 0, 0x4},
		{"two offline in flight", true, 0x06, 0, 0, {ID("check_escs_offline"), ID("check_escs_offline")},
		 {"ESC1 ESC4 offline. Land now!\t"}, 0, 0x9},
		{"over RPM in flight", true, 0x0f, 2, 1u << esc_report_s::FAILURE_OVER_RPM, {ID("check_failure_detector_arm_esc")},
		 {"ESC2: over RPM. Reduce throttle \t"}, 2, 0x2},
		{"stall in flight", true, 0x0f, 1, 1u << esc_report_s::FAILURE_MOTOR_STUCK, {ID("check_failure_detector_arm_esc")},
		 {"ESC1: motor stall. Land now! \t"}, 1, 0x1},
		{"over current on the ground", false, 0x0f, 4, 1u << esc_report_s::FAILURE_OVER_CURRENT,
		 {ID("check_failure_detector_arm_esc")}, {"ESC4: over current.  \t"}, 0, 0x8},
	};

	// All rows share one check, and the mask must match the current row exactly: 0x9 is followed
	// by 0x2 while still armed, so offline and failure bits are worked out anew on each pass, not
	// latched.
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		arm(c.armed);
		_esc.esc_online_flags = c.online;

		for (int i = 0; i < 4; ++i) {
			_esc.esc[i].failures = i + 1 == c.failing_slot ? c.failures : 0;
		}

		publish();
		_r.run(check);
		EXPECT_EQ(_r.ids(), c.ids);
		EXPECT_EQ(_r.texts, c.texts);
		EXPECT_EQ(check.motorFailureMask(), c.mask);
		EXPECT_EQ(_r.flags.fd_motor_failure, c.mask != 0);
		EXPECT_EQ(_r.canArmAll(), c.ids.empty());
		// The component counts as present even when some of its ESCs are offline or failing.
		EXPECT_NE(_r.present() & uint32_t(health_component_t::motors_escs), 0u);

		if (c.failing_slot != 0) {
			// Byte 5 carries the ESC number counted from 1, byte 7 the advised action.
			EXPECT_EQ(_r.events[0].arguments[5], c.failing_slot);
			EXPECT_EQ(_r.events[0].arguments[7], c.action);
		}
	}

	// a report older than 400 ms is offline; an ESC with no motor function is not judged
	_esc.esc[3].failures = 0;
	publish();
	kav_usleep(500000);
	// Only slot 2 gets a new stamp. The other three are 500 ms old and would be offline, but lose
	// their motor function below.
	_esc.esc[1].timestamp = hrt_absolute_time();
	_esc.esc[0].actuator_function = 0;
	_esc.esc[2].actuator_function = 0;
	_esc.esc[3].actuator_function = 0;
	// Published directly, because the helper would stamp all four slots as fresh.
	_pub.publish(_esc);
	_r.run(check);
	EXPECT_TRUE(_r.ids().empty());

	// With no ESC announced there is nothing to judge, and the component is no longer present
	// either.
	_esc.esc_count = 0;
	_pub.publish(_esc);
	_r.run(check);
	EXPECT_TRUE(_r.ids().empty());
	EXPECT_EQ(_r.present() & uint32_t(health_component_t::motors_escs), 0u);
}

TEST_F(EscTest, ArmingStateAndMotorCurrent)
{
	param_test::set_int("FD_ACT_EN", 1);
	EscChecks check;
	vIDI::Publication<actuator_motors_s> motors_pub{ORB_ID(actuator_motors)};
	actuator_motors_s motors{};

	for (int i = 0; i < 4; ++i) {
		motors.control[i] = 0.5f;   // 17.5 A expected with MOTFAIL_C2T 35
	}

	// At full command 35 A would be expected, so 0 A would be a clear undercurrent if this motor
	// were judged.
	motors.control[3] = 1.f;
	_esc.esc[3].esc_current = 0.f;   // motor 4 never reports a current: never judged

	motors_pub.publish(motors);
	arm(true);

	// not all ESCs armed: reported after 400 ms, the flag kept until disarm
	_esc.esc_armed_flags = 0x07;
	// The first pass only starts the 400 ms delay.
	publish();
	_r.run(check);
	EXPECT_TRUE(_r.ids().empty());
	kav_usleep(400000);
	// Sent again after the sleep; otherwise the reports would have reached the age limit and the
	// offline check could interfere.
	publish();
	_r.run(check);
	EXPECT_EQ(_r.ids(), std::vector<uint32_t> {ID("check_escs_not_all_armed")});
	EXPECT_EQ(_r.texts, std::vector<std::string> {"ESC failure: Not all ESCs are armed. Land now!"});
	EXPECT_TRUE(_r.flags.fd_esc_arming_failure);
	// The event goes away as soon as all four bits are set, but the flag outlives it.
	_esc.esc_armed_flags = 0x0f;
	publish();
	_r.run(check);
	EXPECT_TRUE(_r.ids().empty());
	EXPECT_TRUE(_r.flags.fd_esc_arming_failure) << "kept while armed";
	arm(false);
	_r.run(check);
	EXPECT_FALSE(_r.flags.fd_esc_arming_failure);

	// motor 2 draws 5 A for 17.5 expected (outside MOTFAIL_OFF 10), motor 3 30 A
	arm(true);
	// With 17.5 A expected and 10 A allowed either way, the range is 7.5 to 27.5 A: 5 A is under
	// it and 30 A over it. Both motors reported 17.5 A in the earlier passes, so they are already
	// eligible for judging.
	_esc.esc[1].esc_current = 5.f;
	_esc.esc[2].esc_current = 30.f;
	publish();
	_r.run(check);
	EXPECT_TRUE(_r.ids().empty());
	// The pass before this sleep started both timers.
	kav_usleep(1000000);   // MOTFAIL_TIME 1 s
	publish();
	_r.run(check);
	ASSERT_EQ(_r.ids(), (std::vector<uint32_t> {ID("check_motor_undercurrent"), ID("check_motor_overcurrent")}));
	EXPECT_EQ(_r.events[0].arguments[5], 2);
	EXPECT_EQ(_r.events[1].arguments[5], 3);
	EXPECT_EQ(_r.texts, (std::vector<std::string> {"Motor failure: Motor 2 undercurrent detected",
			     "Motor failure: Motor 3 overcurrent detected"}));
	// Motors 2 and 3 are bits 1 and 2, so 0x2 | 0x4 = 0x6.
	EXPECT_EQ(check.motorFailureMask(), 0x6);
	EXPECT_TRUE(_r.flags.fd_motor_failure);

	_esc.esc[1].esc_current = 17.5f;   // latched until disarm
	publish();
	_r.run(check);
	EXPECT_EQ(check.motorFailureMask(), 0x6);
	// Motor 3 still draws 30 A in the last sample, yet its bit goes too: disarming drops the
	// latches and motor current is not judged on the ground.
	arm(false);
	_r.run(check);
	EXPECT_EQ(check.motorFailureMask(), 0);
	EXPECT_FALSE(_r.flags.fd_motor_failure);
}
