// manual_control: source selection by mode and priority, the arm gesture held for a second, and a
// mode slot becoming a mode request, against a module fed with published inputs.

#include <gtest/gtest.h>

#include "ManualControlSelector.hpp"

#include <drivers/drv_hrt.h>
#include <kav_os/kav_os.h>
#include <lib/parameters/param.h>
#include <lib/parameters/param_test_helpers.h>
#include <vidi/Publication.hpp>
#include <vidi/PublicationMulti.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/topics/action_request.h>
#include <vidi/topics/manual_control_setpoint.h>
#include <vidi/topics/manual_control_switches.h>

#include <vector>

extern "C" int manual_control_main(int argc, char *argv[]);

namespace
{

constexpr uint64_t kTimeout = 500000;

manual_control_setpoint_s sample(uint8_t source, hrt_abstime t)
{
	manual_control_setpoint_s s{};
	s.timestamp = s.timestamp_sample = t;
	s.valid = true;
	s.data_source = source;
	return s;
}

ManualControlSelector selector(RcInMode mode)
{
	ManualControlSelector s;
	s.setRcInMode(int32_t(mode));
	s.setTimeout(kTimeout);
	return s;
}

TEST(Selector, FallbackKeepsTheSourceUntilItTimesOut)
{
	ManualControlSelector s = selector(RcInMode::RcOrMavlinkWithFallback);
	s.updateWithNewInputSample(1000000, sample(manual_control_setpoint_s::SOURCE_RC, 1000000), 0);
	s.updateWithNewInputSample(1100000, sample(manual_control_setpoint_s::SOURCE_MAVLINK_0, 1100000), 1);
	EXPECT_EQ(s.setpoint().data_source, manual_control_setpoint_s::SOURCE_RC);
	s.updateWithNewInputSample(1600000, sample(manual_control_setpoint_s::SOURCE_MAVLINK_0, 1600000), 1);
	EXPECT_EQ(s.setpoint().data_source, manual_control_setpoint_s::SOURCE_MAVLINK_0);
	EXPECT_EQ(s.instance(), 1);
}

TEST(Selector, KeepFirstNeverTakesAnotherSource)
{
	ManualControlSelector s = selector(RcInMode::RcOrMavlinkKeepFirst);
	s.updateWithNewInputSample(1000000, sample(manual_control_setpoint_s::SOURCE_RC, 1000000), 0);
	s.updateWithNewInputSample(2000000, sample(manual_control_setpoint_s::SOURCE_MAVLINK_0, 2000000), 1);
	EXPECT_FALSE(s.setpoint().valid);
	EXPECT_EQ(s.instance(), -1);
}

TEST(Selector, PriorityRcThenAscendingMavlink)
{
	ManualControlSelector s = selector(RcInMode::PriorityRcThenMavlinkAscending);
	s.updateWithNewInputSample(1000000, sample(manual_control_setpoint_s::SOURCE_MAVLINK_2, 1000000), 1);
	s.updateWithNewInputSample(1010000, sample(manual_control_setpoint_s::SOURCE_MAVLINK_3, 1010000), 2);
	EXPECT_EQ(s.setpoint().data_source, manual_control_setpoint_s::SOURCE_MAVLINK_2);
	s.updateWithNewInputSample(1020000, sample(manual_control_setpoint_s::SOURCE_MAVLINK_1, 1020000), 2);
	EXPECT_EQ(s.setpoint().data_source, manual_control_setpoint_s::SOURCE_MAVLINK_1);
	s.updateWithNewInputSample(1030000, sample(manual_control_setpoint_s::SOURCE_RC, 1030000), 0);
	EXPECT_EQ(s.setpoint().data_source, manual_control_setpoint_s::SOURCE_RC);
}

TEST(Selector, DisabledNeverValidAndInvalidSamplesRefused)
{
	ManualControlSelector off = selector(RcInMode::DisableManualControl);
	off.updateWithNewInputSample(1000000, sample(manual_control_setpoint_s::SOURCE_RC, 1000000), 0);
	EXPECT_FALSE(off.setpoint().valid);

	ManualControlSelector rc = selector(RcInMode::RcOnly);
	manual_control_setpoint_s invalid = sample(manual_control_setpoint_s::SOURCE_RC, 1000000);
	invalid.valid = false;
	rc.updateWithNewInputSample(1000000, invalid, 0);
	EXPECT_FALSE(rc.setpoint().valid);
}

int command(const char *verb)
{
	char name[] = "manual_control";
	char word[16];
	snprintf(word, sizeof(word), "%s", verb);
	char *argv[] {name, word, nullptr};
	return manual_control_main(2, argv);
}

class ManualControlTest : public testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		param_test::start();
		param_control_autosave(false);
	}

	void SetUp() override { param_reset_all(); }

	void TearDown() override
	{
		command("stop");
		kav_usleep(50000);
		param_reset_all();
	}

	// RC sticks every 20 ms for duration_us, with the switch record when given.
	void fly(hrt_abstime duration_us, float throttle, float yaw, const manual_control_switches_s *switches = nullptr)
	{
		const hrt_abstime end = hrt_absolute_time() + duration_us;

		while (hrt_absolute_time() < end) {
			manual_control_setpoint_s s = sample(manual_control_setpoint_s::SOURCE_RC, hrt_absolute_time());
			s.throttle = throttle;
			s.yaw = yaw;
			s.roll = 0.05f;
			s.pitch = 0.05f;
			_input_pub.publish(s);

			if (switches != nullptr) {
				manual_control_switches_s sw = *switches;
				sw.timestamp = sw.timestamp_sample = hrt_absolute_time();
				_switches_pub.publish(sw);
			}

			kav_usleep(20000);
			action_request_s request;

			while (_action_sub.update(&request)) { _actions.push_back(request); }
		}
	}

	vIDI::PublicationMulti<manual_control_setpoint_s> _input_pub{ORB_ID(manual_control_input)};
	vIDI::Publication<manual_control_switches_s> _switches_pub{ORB_ID(manual_control_switches)};
	vIDI::Subscription _action_sub{ORB_ID(action_request)};
	vIDI::Subscription _setpoint_sub{ORB_ID(manual_control_setpoint)};
	std::vector<action_request_s> _actions;
};

TEST_F(ManualControlTest, ArmGestureHeldASecondSendsOneArmRequest)
{
	_input_pub.advertise();
	ASSERT_EQ(command("start"), 0);
	fly(900000, -0.9f, 0.95f);
	EXPECT_TRUE(_actions.empty());
	fly(1500000, -0.9f, 0.95f);
	ASSERT_EQ(_actions.size(), 1u);
	EXPECT_EQ(_actions[0].action, action_request_s::ACTION_ARM);
	EXPECT_EQ(_actions[0].source, action_request_s::SOURCE_STICK_GESTURE);

	manual_control_setpoint_s setpoint{};
	ASSERT_TRUE(_setpoint_sub.copy(&setpoint));
	EXPECT_TRUE(setpoint.valid);
	EXPECT_FLOAT_EQ(setpoint.yaw, 0.95f);

	fly(200000, 0.f, 0.f);
	fly(1200000, -0.9f, 0.95f);
	EXPECT_EQ(_actions.size(), 2u);
}

TEST_F(ManualControlTest, ModeSlotBecomesAModeRequest)
{
	param_test::set_int("COM_FLTMODE3", 7);
	_input_pub.advertise();
	ASSERT_EQ(command("start"), 0);
	manual_control_switches_s switches{};
	switches.mode_slot = 1;   // COM_FLTMODE1 -1: no request
	fly(200000, 0.f, 0.f, &switches);
	EXPECT_TRUE(_actions.empty());
	switches.mode_slot = 3;
	fly(100000, 0.f, 0.f, &switches);
	ASSERT_EQ(_actions.size(), 1u);
	EXPECT_EQ(_actions[0].action, action_request_s::ACTION_SWITCH_MODE);
	EXPECT_EQ(_actions[0].source, action_request_s::SOURCE_RC_MODE_SLOT);
	EXPECT_EQ(_actions[0].mode, 14);
}

} // namespace
