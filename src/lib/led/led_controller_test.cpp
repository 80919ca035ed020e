// The LED controller on the virtual clock: patterns, priorities and the brightness limit.

#include <gtest/gtest.h>

#include "led_controller.h"

#include <kav_os/kav_os.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <vidi/Publication.hpp>

#include <string>
#include <vector>

namespace
{

// Drives a LedController through the topic and the parameter it reads, with time passing by
// sleeps. request() publishes, step() advances the clock and calls update() once, and record()
// with runs_of() turns the colours of LED 0 into lengths of lit phases. Topic and parameter
// outlive a test, so the fixture clears the first on entry and resets the second on exit.
vIDI::Publication<led_control_s> &requests()
{
	static vIDI::Publication<led_control_s> pub{ORB_ID(led_control)};
	return pub;
}

void request(uint8_t mode, uint8_t color, uint8_t priority, uint8_t num_blinks = 0, uint8_t mask = 0xff)
{
	led_control_s r{};
	r.led_mask = mask;
	r.mode = mode;
	r.color = color;
	r.priority = priority;
	r.num_blinks = num_blinks;
	r.timestamp = hrt_absolute_time();
	requests().publish(r);
}

void set_max_brightness(float value)
{
	param_set(param_find("SYS_RGB_MAXBRT"), &value);
}

class LedControllerTest : public testing::Test
{
protected:
	// Runs before the fixture builds its controller, whose constructor already reads the
	// brightness parameter.
	static void SetUpTestSuite() { param_test::start(); }

	void SetUp() override
	{
		// what earlier tests left on the topic is given up at every level
		for (uint8_t p = 0; p <= led_control_s::MAX_PRIORITY; p++) {
			request(led_control_s::MODE_DISABLED, 0, p);
		}

		EXPECT_EQ(_c.update(_d), 0);   // starts the clock
		// The first update() reads no topic, so this second one is where the requests above are
		// taken.
		step(10);
	}

	void TearDown() override { set_max_brightness(1.f); }

	int step(int ms)
	{
		kav_usleep(uint64_t(ms) * 1000u);
		return _c.update(_d);
	}

	// Colour of LED 0 every 10 ms for the given time.
	std::vector<uint8_t> record(int ms)
	{
		std::vector<uint8_t> colors;

		for (int t = 0; t < ms; t += 10) {
			step(10);
			colors.push_back(_d.leds[0].color);
		}

		return colors;
	}

	// Lengths of the runs of one colour, in samples.
	static std::vector<int> runs_of(const std::vector<uint8_t> &colors, uint8_t color)
	{
		std::vector<int> runs;
		int n = 0;

		for (uint8_t c : colors) {
			if (c == color) {
				n++;

			} else if (n > 0) {
				runs.push_back(n);
				n = 0;
			}
		}

		// A run still open at the last sample counts too.
		if (n > 0) {
			runs.push_back(n);
		}

		return runs;
	}

	LedController _c;
	LedControlData _d{};
};

TEST_F(LedControllerTest, ThreeBlinksThenTheLowerPriorityShows)
{
	request(led_control_s::MODE_BLINK_NORMAL, led_control_s::COLOR_GREEN, 2, 3);
	step(10);
	// Published while green blinks, so it stays pending until the next lit phase and then waits
	// unseen in slot 0.
	request(led_control_s::MODE_ON, led_control_s::COLOR_RED, 0);
	const std::vector<uint8_t> colors = record(4000);
	const std::vector<int> green = runs_of(colors, led_control_s::COLOR_GREEN);
	ASSERT_EQ(green.size(), 3u);

	for (int n : green) {
		EXPECT_NEAR(n, 50, 2);   // 0.5 s on
	}

	// the pattern is over after three on- and off-phases: red from then on
	EXPECT_EQ(colors.back(), led_control_s::COLOR_RED);
	EXPECT_EQ(runs_of(colors, led_control_s::COLOR_RED).size(), 1u);
	// Three blinks of 2 x 500 ms fill 300 of the 400 samples.
	EXPECT_NEAR(runs_of(colors, led_control_s::COLOR_RED)[0], 400 - 300, 4);
	EXPECT_EQ(step(100), 0) << "a steady LED needs no output";
}

TEST_F(LedControllerTest, EndlessBlinkAndFlash)
{
	struct Case {
		uint8_t mode;
		uint8_t num_blinks;
		int ms;
		size_t on_runs;
		int on_samples;
	};
	// 60 s hold 600 half periods of 100 ms, more than an 8-bit counter can count down, so only an
	// endless pattern gives 300 lit runs.
	const Case cases[] = {
		{led_control_s::MODE_BLINK_FAST, 0, 60000, 300, 10},   // 0 blinks: forever
		{led_control_s::MODE_FLASH, 1, 2000, 2, 10},           // two short flashes, then over
		{led_control_s::MODE_FLASH, 0, 3000, 6, 10},           // two per second, forever
	};

	for (const Case &c : cases) {
		request(c.mode, led_control_s::COLOR_RED, 1, c.num_blinks);
		const std::vector<uint8_t> colors = record(c.ms);
		const std::vector<int> on = runs_of(colors, led_control_s::COLOR_RED);
		EXPECT_NEAR(double(on.size()), double(c.on_runs), 1.0) << int(c.mode);

		// The recording may cut the first and last runs, so they are left out. Writing i + 1
		// avoids the unsigned wrap of size() - 1 on an empty list.
		for (size_t i = 1; i + 1 < on.size(); i++) {
			EXPECT_NEAR(on[i], c.on_samples, 1) << int(c.mode);
		}

		request(led_control_s::MODE_DISABLED, 0, 1);
		// A lit phase begins every 200 ms, so 1 s is enough for the pending MODE_DISABLED to reach
		// its slot.
		record(1000);
	}
}

TEST_F(LedControllerTest, BreatheBrightness)
{
	request(led_control_s::MODE_BREATHE, led_control_s::COLOR_BLUE, 2);
	step(1);   // applied, time restarts
	ASSERT_TRUE(_c.breathe_enabled());

	struct Case {
		int ms;            // time into the cycle
		uint8_t brightness;
	};
	// At 400 ms the step is 4000 / 250 = 16 and 16 * 16 * 255 / 1024 gives 63; at 800 ms step 32
	// gives 255.
	const Case cases[] = {{400, 63}, {800, 255}, {1200, 63}, {1600, 0}};
	int at = 0;

	for (const Case &c : cases) {
		// The cases hold absolute times, so each step covers only the difference.
		EXPECT_EQ(step(c.ms - at), 1);
		at = c.ms;
		EXPECT_EQ(_d.leds[0].color, led_control_s::COLOR_BLUE);
		EXPECT_EQ(_d.leds[0].brightness, c.brightness) << c.ms;
	}
}

TEST_F(LedControllerTest, BrightnessLimit)
{
	request(led_control_s::MODE_ON, led_control_s::COLOR_WHITE, 2);
	step(10);
	EXPECT_EQ(_d.leds[3].brightness, 255);
	set_max_brightness(0.5f);
	// The parameter topic is looked at no more than once a second, so a shorter wait could miss
	// the new limit.
	kav_usleep(1000000);
	EXPECT_EQ(_c.update(_d), 1) << "a new limit is a change";

	for (const LedControlDataSingle &led : _d.leds) {
		EXPECT_EQ(led.color, led_control_s::COLOR_WHITE);
		EXPECT_EQ(led.brightness, 128);
	}
}

// Does without the fixture, which would build its controller before the body could set the limit.
TEST(LedControllerLimit, ALimitSetBeforeTheControllerHoldsFromTheStart)
{
	param_test::start();
	set_max_brightness(0.5f);
	LedController c;
	LedControlData d;
	EXPECT_EQ(c.update(d), 0);
	request(led_control_s::MODE_ON, led_control_s::COLOR_WHITE, 2);
	kav_usleep(10000);
	EXPECT_EQ(c.update(d), 1);
	EXPECT_EQ(d.leds[0].brightness, 128);
	// There is no TearDown() here, so the limit is put back by hand for later tests.
	set_max_brightness(1.f);
}

TEST_F(LedControllerTest, MaskSelectsLeds)
{
	// 0x2 has only bit 1 set, which selects LED 1.
	request(led_control_s::MODE_ON, led_control_s::COLOR_CYAN, 2, 0, 0x2);
	EXPECT_EQ(step(10), 1);
	EXPECT_EQ(_d.leds[0].color, led_control_s::COLOR_OFF);
	EXPECT_EQ(_d.leds[1].color, led_control_s::COLOR_CYAN);
	EXPECT_EQ(_d.leds[2].color, led_control_s::COLOR_OFF);
}

} // namespace
