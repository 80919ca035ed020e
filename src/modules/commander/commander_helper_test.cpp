// Tunes: timed tunes are not cut by repeats or by untimed tunes; feedback functions start a blink message.

#include <gtest/gtest.h>

#include "commander_helper.h"

#include <kav_os/time.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <vidi/Subscription.hpp>

#include <vector>

using namespace commander_helper;

class TunesTest : public testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		param_test::start();
		buzzer_init();
		led_init();
		set_tune(tune_control_s::TUNE_ID_STOP); // the topics exist before the test subscribes
		set_tune_override(tune_control_s::TUNE_ID_STOP);
	}

	void SetUp() override
	{
		_tunes.subscribe();
		published();
		kav_usleep(3100000); // every timed tune of an earlier test has ended
	}

	std::vector<uint8_t> published()
	{
		std::vector<uint8_t> ids;
		tune_control_s t;

		while (_tunes.update(&t)) {
			ids.push_back(t.tune_id);
		}

		return ids;
	}

	vIDI::Subscription _tunes{ORB_ID(tune_control)};
};

TEST_F(TunesTest, TimedTunesAreNotCutByRepeats)
{
	set_tune(tune_control_s::TUNE_ID_NOTIFY_NEGATIVE);
	kav_usleep(500000);
	set_tune(tune_control_s::TUNE_ID_NOTIFY_NEGATIVE); // within its 0.9 s
	EXPECT_EQ(published(), (std::vector<uint8_t> {tune_control_s::TUNE_ID_NOTIFY_NEGATIVE}));

	set_tune(tune_control_s::TUNE_ID_STOP);             // untimed: does not interrupt
	EXPECT_TRUE(published().empty());
	set_tune(tune_control_s::TUNE_ID_NOTIFY_POSITIVE);  // another timed tune: at once
	EXPECT_EQ(published(), (std::vector<uint8_t> {tune_control_s::TUNE_ID_NOTIFY_POSITIVE}));

	kav_usleep(900000);
	set_tune(tune_control_s::TUNE_ID_STOP);
	set_tune(tune_control_s::TUNE_ID_STOP);             // a repeat of the current untimed tune
	EXPECT_EQ(published(), (std::vector<uint8_t> {tune_control_s::TUNE_ID_STOP}));
}

TEST_F(TunesTest, OverrideTunesAreAlwaysSent)
{
	set_tune_override(tune_control_s::TUNE_ID_PARACHUTE_RELEASE);
	set_tune_override(tune_control_s::TUNE_ID_PARACHUTE_RELEASE);
	tune_control_s t{};
	int count = 0;

	while (_tunes.update(&t)) {
		EXPECT_TRUE(t.tune_override);
		EXPECT_EQ(t.volume, tune_control_s::VOLUME_LEVEL_DEFAULT);
		count++;
	}

	EXPECT_EQ(count, 2);
}

TEST_F(TunesTest, DurationsAndBlinkMessage)
{
	EXPECT_EQ(tune_duration(tune_control_s::TUNE_ID_ARMING_WARNING), 3000000u);
	EXPECT_EQ(tune_duration(tune_control_s::TUNE_ID_SINGLE_BEEP), 300000u);
	EXPECT_EQ(tune_duration(tune_control_s::TUNE_ID_PARACHUTE_RELEASE), 0u);

	vIDI::Subscription leds{ORB_ID(led_control)};
	leds.subscribe();
	led_control_s led{};

	while (leds.update(&led)) {}

	tune_failsafe(false);
	ASSERT_TRUE(leds.update(&led));
	EXPECT_EQ(led.color, led_control_s::COLOR_PURPLE);
	EXPECT_EQ(led.mode, led_control_s::MODE_BLINK_FAST);
	EXPECT_TRUE(published().empty()); // no buzzer
	EXPECT_EQ(blink_msg_state(), 1);
	kav_usleep(710000);
	EXPECT_EQ(blink_msg_state(), 2);
	EXPECT_EQ(blink_msg_state(), 0);
}
