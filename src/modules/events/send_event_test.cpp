// send_event: the RC-loss alarm's tune requests over a flight's states, the status display's LED
// request and recorded state, tasks fixed at start.

#include <gtest/gtest.h>

#include "send_event.h"
#include <driver_test_helpers.h>
#include <lib/parameters/test_support/param_test_helpers.h>

#include <kav_os/kav_os.h>
#include <vidi/Publication.hpp>
#include <vidi/Subscription.hpp>

#include <vector>

extern "C" int send_event_main(int argc, char *argv[]);

namespace
{

int run(const std::string &line, std::string *out = nullptr)
{
	return driver_test::command(send_event_main, "send_event", line, out);
}

class SendEventTest : public testing::Test
{
protected:
	static void SetUpTestSuite() { param_test::start(); }

	void SetUp() override
	{
		param_test::set_int("EV_TSK_STAT_DIS", 0);
		param_test::set_int("EV_TSK_RC_LOSS", 0);
	}

	void TearDown() override
	{
		run("stop");
		param_test::set_int("EV_TSK_STAT_DIS", 0);
		param_test::set_int("EV_TSK_RC_LOSS", 0);
		driver_test::release_topics({ORB_ID(tune_control), ORB_ID(led_control), ORB_ID(vehicle_status),
					     ORB_ID(failsafe_flags), ORB_ID(battery_status)});
	}

	// One state of the vehicle, then two of the module's periods.
	void state(bool armed, bool rc_lost)
	{
		failsafe_flags_s flags{};
		flags.manual_control_signal_lost = rc_lost;
		flags.timestamp = hrt_absolute_time();
		_flags_pub.publish(flags);
		vehicle_status_s status{};
		status.arming_state = armed ? vehicle_status_s::ARMING_STATE_ARMED : vehicle_status_s::ARMING_STATE_DISARMED;
		status.nav_state = 4;
		status.timestamp = hrt_absolute_time();
		_status_pub.publish(status);
		kav_usleep(2 * events::SendEvent::kIntervalUs);
	}

	// The tune requests since the last call.
	std::vector<tune_control_s> tunes()
	{
		std::vector<tune_control_s> out;
		tune_control_s t{};

		while (_tune_sub.update(&t)) { out.push_back(t); }

		return out;
	}

	vIDI::Publication<failsafe_flags_s> _flags_pub{ORB_ID(failsafe_flags)};
	vIDI::Publication<vehicle_status_s> _status_pub{ORB_ID(vehicle_status)};
	vIDI::Subscription _tune_sub{ORB_ID(tune_control)};
};

TEST_F(SendEventTest, RcLossAlarmAfterLandingWithLostRc)
{
	param_test::set_int("EV_TSK_RC_LOSS", 1);
	ASSERT_EQ(run("start"), 0);

	state(false, false);   // on the ground with RC
	state(true, false);    // armed
	state(true, true);     // RC lost while flying: no tune
	EXPECT_TRUE(tunes().empty());

	state(false, true);    // landed and disarmed without RC
	std::vector<tune_control_s> t = tunes();
	ASSERT_EQ(t.size(), 1u);
	EXPECT_EQ(t[0].tune_id, tune_control_s::TUNE_ID_ERROR);
	EXPECT_TRUE(t[0].tune_override);
	EXPECT_EQ(t[0].volume, 100);
	EXPECT_EQ(t[0].frequency, 0);
	EXPECT_EQ(t[0].duration, 0u);
	EXPECT_EQ(t[0].silence, 0u);

	state(false, true);    // repeated on each new status while it holds
	ASSERT_EQ(tunes().size(), 1u);

	state(false, false);   // RC back: one stop request
	t = tunes();
	ASSERT_EQ(t.size(), 1u);
	EXPECT_EQ(t[0].tune_id, tune_control_s::TUNE_ID_STOP);
	EXPECT_TRUE(t[0].tune_override);
	EXPECT_EQ(t[0].volume, 0);
	state(false, false);
	EXPECT_TRUE(tunes().empty());
}

TEST_F(SendEventTest, RearmingWhileAlarmingStopsOnce)
{
	param_test::set_int("EV_TSK_RC_LOSS", 1);
	ASSERT_EQ(run("start"), 0);
	state(true, false);
	state(false, true);
	ASSERT_EQ(tunes().size(), 1u);
	state(true, true);
	std::vector<tune_control_s> t = tunes();
	ASSERT_EQ(t.size(), 1u);
	EXPECT_EQ(t[0].tune_id, tune_control_s::TUNE_ID_STOP);
	state(true, true);
	EXPECT_TRUE(tunes().empty());
}

TEST_F(SendEventTest, NoAlarmWithoutRcEverSeenOrWithoutTheTask)
{
	param_test::set_int("EV_TSK_RC_LOSS", 1);
	ASSERT_EQ(run("start"), 0);
	state(true, true);
	state(false, true);
	EXPECT_TRUE(tunes().empty());
	run("stop");

	// the task is off by default, and a change while running takes effect at the next start only
	param_test::set_int("EV_TSK_RC_LOSS", 0);
	ASSERT_EQ(run("start"), 0);
	param_test::set_int("EV_TSK_RC_LOSS", 1);
	state(false, false);
	state(true, false);
	state(false, true);
	EXPECT_TRUE(tunes().empty());
}

TEST_F(SendEventTest, StatusDisplayTakesTheLedsInCyanAndRecordsTheState)
{
	vIDI::Subscription led_sub{ORB_ID(led_control)};
	param_test::set_int("EV_TSK_STAT_DIS", 1);
	ASSERT_EQ(run("start"), 0);
	led_control_s led{};
	ASSERT_TRUE(led_sub.update(&led));
	EXPECT_EQ(led.led_mask, 0xFF);
	EXPECT_EQ(led.color, led_control_s::COLOR_CYAN);
	EXPECT_EQ(led.mode, led_control_s::MODE_ON);
	EXPECT_EQ(led.num_blinks, 0);
	EXPECT_EQ(led.priority, 0);

	auto *module = ModuleBase::get_instance<events::SendEvent>(events::SendEvent::desc);
	ASSERT_NE(module, nullptr);
	ASSERT_NE(module->status_display(), nullptr);
	EXPECT_EQ(module->status_display()->old_nav_state(), -1);
	EXPECT_EQ(module->status_display()->old_battery_status_warning(), -1);

	vIDI::Publication<battery_status_s> battery_pub{ORB_ID(battery_status)};
	battery_status_s battery{};
	battery.warning = battery_status_s::WARNING_LOW;
	battery.timestamp = hrt_absolute_time();
	battery_pub.publish(battery);
	state(false, false);
	EXPECT_EQ(module->status_display()->old_nav_state(), 4);
	EXPECT_EQ(module->status_display()->old_battery_status_warning(), battery_status_s::WARNING_LOW);
	EXPECT_TRUE(module->status_display()->old_gps_lock_valid());
	EXPECT_TRUE(module->status_display()->old_home_position_valid());
	// no further LED requests
	EXPECT_FALSE(led_sub.updated());
}

TEST_F(SendEventTest, CommandVerbs)
{
	std::string out;
	EXPECT_NE(run("bogus", &out), 0);
	EXPECT_TRUE(driver_test::contains(out, "unrecognized command")) << out;
	EXPECT_EQ(run("start"), 0);
	EXPECT_TRUE(ModuleBase::is_running(events::SendEvent::desc));
	EXPECT_EQ(run("stop"), 0);
	EXPECT_FALSE(ModuleBase::is_running(events::SendEvent::desc));
}

} // namespace
