// The battery check: warning levels into the failsafe flag (only rising while armed), the charge report by
// level and COM_ARM_BAT_MIN, missing and faulty batteries, stale data and the remaining flight time.

#include "checks_test_harness.h"

#include "batteryChecks.hpp"

#include <vidi/PublicationMulti.hpp>

class BatteryChecksTest : public testing::Test
{
protected:
	static void SetUpTestSuite() { param_test::start(); }
	void SetUp() override { param_test::reset_store(); }

	void publish(uint8_t warning, float remaining = 0.5f, uint16_t faults = 0, bool connected = true)
	{
		battery_status_s b{};
		b.timestamp = hrt_absolute_time();
		b.connected = connected;
		b.is_required = true;
		b.warning = warning;
		b.remaining = remaining;
		b.faults = faults;
		b.time_remaining_s = 300.f;
		_pub.publish(b);
	}

	CheckRun _r;
	vIDI::PublicationMulti<battery_status_s> _pub{ORB_ID(battery_status)};
};

TEST_F(BatteryChecksTest, LevelsFaultsAndFlightTime)
{
	BatteryChecks check;
	struct Case {
		bool armed;
		uint8_t warning;
		uint32_t id;       // 0: nothing reported
		bool can_arm;
		uint8_t flag;      // battery_warning afterwards
	};
	const Case cases[] {
		{false, 0, 0, true, 0},
		{false, 1, events::ID("check_battery_low"), true, 1},
		{false, 2, events::ID("check_battery_critical"), false, 2},
		{true, 3, events::ID("check_battery_emergency"), false, 3},
		{true, 1, events::ID("check_battery_emergency"), false, 3},   // only rises while armed
		{false, 1, events::ID("check_battery_low"), true, 1},
	};

	for (const Case &c : cases) {
		_r.status.arming_state = c.armed ? vehicle_status_s::ARMING_STATE_ARMED : vehicle_status_s::ARMING_STATE_DISARMED;
		publish(c.warning);
		_r.run(check);
		SCOPED_TRACE(int(c.warning));
		EXPECT_EQ(_r.ids(), c.id ? std::vector<uint32_t> {c.id} : std::vector<uint32_t> {});
		EXPECT_EQ(_r.canArmAll(), c.can_arm);
		EXPECT_EQ(_r.flags.battery_warning, c.flag);
		EXPECT_FALSE(_r.flags.battery_unhealthy);
	}

	// a state of charge below COM_ARM_BAT_MIN withholds arming even without a warning level
	param_test::set_float("COM_ARM_BAT_MIN", 0.6f);
	publish(0, 0.5f);
	_r.run(check);
	EXPECT_EQ(_r.ids(), std::vector<uint32_t> {events::ID("check_battery_low")});
	EXPECT_TRUE(_r.canArmNone());
	param_test::set_float("COM_ARM_BAT_MIN", -1.f);

	publish(0, 0.5f, 1u << 3);   // over current
	_r.run(check);
	ASSERT_EQ(_r.ids(), std::vector<uint32_t> {events::ID("check_battery_fault")});
	EXPECT_EQ(_r.events[0].arguments[5], 1);
	EXPECT_EQ(_r.events[0].arguments[6], 3);
	EXPECT_EQ(_r.texts, std::vector<std::string> {"Battery 1: over current.  \t"});
	EXPECT_TRUE(_r.flags.battery_unhealthy);

	publish(0, 0.5f, 0, false);   // required but not connected
	_r.run(check);
	EXPECT_EQ(_r.ids(), std::vector<uint32_t> {events::ID("check_battery_missing")});
	EXPECT_EQ(_r.texts, std::vector<std::string> {"Battery 1 missing\t"});
	EXPECT_TRUE(_r.flags.battery_unhealthy);

	publish(0);
	kav_usleep(5100000);   // data older than 5 s
	_r.run(check);
	EXPECT_EQ(_r.ids(), std::vector<uint32_t> {events::ID("check_battery_unhealthy")});
	EXPECT_TRUE(_r.flags.battery_unhealthy);

	// remaining flight time against the return estimate, with 10 % hysteresis, armed only
	vIDI::Publication<rtl_time_estimate_s> rtl{ORB_ID(rtl_time_estimate)};
	_r.status.arming_state = vehicle_status_s::ARMING_STATE_ARMED;

	for (float safe : {310.f, 280.f, 260.f}) {
		rtl_time_estimate_s e{};
		e.timestamp = hrt_absolute_time();
		e.valid = true;
		e.safe_time_estimate = safe;
		rtl.publish(e);
		publish(0);
		_r.run(check);
		EXPECT_EQ(_r.flags.battery_low_remaining_time, safe != 260.f) << safe;
	}

	param_test::set_int("CBRK_SUPPLY_CHK", BatteryChecks::kSupplyCheckBreaker);
	publish(2);
	_r.run(check);
	EXPECT_TRUE(_r.ids().empty());
	EXPECT_EQ(_r.flags.battery_warning, 0);
}
