// led_control: the requests it publishes and the test pattern.

#include <gtest/gtest.h>

#include <drivers/drv_hrt.h>
#include <kav_os/kav_os.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <vidi/Subscription.hpp>
#include <vidi/topics/led_control.h>

#include <atomic>
#include <string>
#include <vector>

extern "C" int led_control_main(int argc, char *argv[]);

namespace
{

int run(std::vector<std::string> args)
{
	std::vector<char *> argv;
	static char name[] = "led_control";
	argv.push_back(name);

	for (auto &a : args) { argv.push_back(a.data()); }

	argv.push_back(nullptr);
	return led_control_main(int(argv.size() - 1), argv.data());
}

void drain(vIDI::Subscription &sub)
{
	led_control_s r{};

	while (sub.update(&r)) {}
}

TEST(LedControl, Requests)
{
	param_test::start();
	vIDI::Subscription sub{ORB_ID(led_control)};

	struct Case {
		std::vector<std::string> args;
		int status;
		uint8_t mask, color, mode, num_blinks, priority;
	};
	const Case cases[] = {
		{{"blink", "-c", "red", "-n", "0"}, 0, 0xff, led_control_s::COLOR_RED, led_control_s::MODE_BLINK_NORMAL, 0, 2},
		{{"on", "-l", "1", "-p", "5"}, 0, 0x02, led_control_s::COLOR_WHITE, led_control_s::MODE_ON, 3, 2},
		{{"blink", "-s", "fast", "-c", "amber"}, 0, 0xff, led_control_s::COLOR_AMBER, led_control_s::MODE_BLINK_FAST, 3, 2},
		{{"blink", "-s", "slow", "-n", "0x10"}, 0, 0xff, led_control_s::COLOR_WHITE, led_control_s::MODE_BLINK_SLOW, 16, 2},
		{{"reset", "-l", "9", "-p", "0"}, 0, 0x00, led_control_s::COLOR_WHITE, led_control_s::MODE_DISABLED, 3, 0},
		{{"off", "-l", "7"}, 0, 0x80, led_control_s::COLOR_WHITE, led_control_s::MODE_OFF, 3, 2},
		{{"breathe", "-c", "cyan", "-p", "1"}, 0, 0xff, led_control_s::COLOR_CYAN, led_control_s::MODE_BREATHE, 3, 1},
		{{"flash", "-c", "purple"}, 0, 0xff, led_control_s::COLOR_PURPLE, led_control_s::MODE_FLASH, 3, 2},
		{{"on", "-c", "pink"}, 1, 0, 0, 0, 0, 0},
		{{"blink", "-s", "warp"}, 1, 0, 0, 0, 0, 0},
		{{"on", "-l", "-1"}, 1, 0, 0, 0, 0, 0},
		{{"on", "-l", "one"}, 1, 0, 0, 0, 0, 0},
		{{"blink", "-n", "256"}, 1, 0, 0, 0, 0, 0},
		{{"blink", "-n", "3x"}, 1, 0, 0, 0, 0, 0},
		{{"on", "-p", "-1"}, 1, 0, 0, 0, 0, 0},
		{{"-x", "on"}, -1, 0, 0, 0, 0, 0},
		{{}, 1, 0, 0, 0, 0, 0},
		{{"dance"}, 1, 0, 0, 0, 0, 0},
	};

	for (const Case &c : cases) {
		const std::string what = c.args.empty() ? "(none)" : c.args[0] + " " + std::to_string(c.args.size());
		drain(sub);
		param_test::capture([&] { EXPECT_EQ(run(c.args), c.status) << what; });
		led_control_s r{};
		const bool published = sub.update(&r);
		EXPECT_EQ(published, c.status == 0) << what;

		if (published) {
			EXPECT_EQ(r.led_mask, c.mask) << what;
			EXPECT_EQ(r.color, c.color) << what;
			EXPECT_EQ(r.mode, c.mode) << what;
			EXPECT_EQ(r.num_blinks, c.num_blinks) << what;
			EXPECT_EQ(r.priority, c.priority) << what;
			EXPECT_GT(r.timestamp, 0u);
		}
	}
}

std::atomic<bool> g_done{false};

int pattern_main(int, char **)
{
	std::vector<std::string> args{"test"};
	const int r = run(args);
	g_done = true;
	return r;
}

TEST(LedControl, TestPattern)
{
	param_test::start();
	vIDI::Subscription sub{ORB_ID(led_control)};
	drain(sub);
	const hrt_abstime t0 = hrt_absolute_time();
	char name[] = "led_control";
	const int pid = kav_task_create(name, 100, 2048, pattern_main, nullptr);
	ASSERT_GT(pid, 0);
	std::vector<led_control_s> seen;

	while (!g_done) {
		kav_usleep(10000);
		led_control_s r{};

		while (sub.update(&r)) {
			seen.push_back(r);
		}
	}

	EXPECT_EQ(kav_task_join(pid), 0);
	const double seconds = double(hrt_absolute_time() - t0) / 1e6;
	EXPECT_NEAR(seconds, 0.2 + 8 * (4 * 0.08 + 0.1 + 6 * 0.1 + 0.2) + 0.5, 0.02);
	ASSERT_EQ(seen.size(), 1u + 8u * 10u + 1u);
	EXPECT_EQ(seen.front().mode, led_control_s::MODE_OFF);
	EXPECT_EQ(seen.back().mode, led_control_s::MODE_DISABLED);
	EXPECT_EQ(seen.back().led_mask, 0xff);

	for (int color = 1; color <= 8; color++) {
		const led_control_s *first = &seen[1 + size_t(color - 1) * 10];

		for (int led = 0; led < 4; led++) {
			EXPECT_EQ(first[led].led_mask, 1u << led);
			EXPECT_EQ(first[led].color, color);
			EXPECT_EQ(first[led].mode, led_control_s::MODE_ON);
		}

		EXPECT_EQ(first[4].led_mask, 0xff);
		EXPECT_EQ(first[5].mode, led_control_s::MODE_OFF);
	}
}

} // namespace
