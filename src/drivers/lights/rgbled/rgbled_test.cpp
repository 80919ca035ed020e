// rgbled against the simulated TCA62724 on the external bus: the colour the LED shows for each
// led_control request, the brightness limit, blink, status and a chip that is not there.

#include <gtest/gtest.h>

#include <driver_test_helpers.h>
#include <rgbled_test_request.h>
#include <drivers/drv_hrt.h>
#include <kav_chip/i2c_model.h>
#include <kav_devices/sim_rgbled.h>
#include <kav_host/lockstep.h>
#include <kav_os/kav_os.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <vidi/Publication.hpp>
#include <vidi/topics/led_control.h>

#include <string>

extern "C" int rgbled_main(int argc, char *argv[]);

using driver_test::contains;
using kav::devices::LedLight;

namespace
{

constexpr int kBus = 1;

int command(const std::string &line, std::string *out = nullptr)
{
	return driver_test::command(rgbled_main, "rgbled", line, out);
}

class RgbledTest : public testing::Test
{
protected:
	static void SetUpTestSuite() { param_test::start(); }

	void SetUp() override { ASSERT_EQ(kav::chip::i2c_attach(kBus, kav::devices::SimTca62724::kAddress, &_chip), 0); }

	void TearDown() override
	{
		command("stop");
		kav::chip::i2c_detach(&_chip);
		driver_test::release_topics({ORB_ID(led_control)});
		param_test::reset_store();
	}

	void request(uint8_t color, uint8_t mode) { rgbled_test_request(_pub, color, mode); }

	LedLight shown()
	{
		kav::host::BigLockGuard lk(kav::host::big_lock());
		return _chip.shown();
	}

	uint8_t pwm(int channel)
	{
		kav::host::BigLockGuard lk(kav::host::big_lock());
		return _chip.pwm(channel);
	}

	kav::devices::SimTca62724 _chip;
	vIDI::Publication<led_control_s> _pub{ORB_ID(led_control)};
};

TEST_F(RgbledTest, EachColourAsTheLedShowsIt)
{
	std::string out;
	ASSERT_EQ(command("-X -b 1 start", &out), 0) << out;

	struct Case {
		uint8_t color;
		LedLight light;
	};

	const Case cases[] = {
		{led_control_s::COLOR_RED, {1, 0, 0}}, {led_control_s::COLOR_GREEN, {0, 1, 0}},
		{led_control_s::COLOR_BLUE, {0, 0, 1}}, {led_control_s::COLOR_YELLOW, {1, 1, 0}},
		{led_control_s::COLOR_PURPLE, {1, 0, 1}}, {led_control_s::COLOR_AMBER, {1, 1, 0}},
		{led_control_s::COLOR_CYAN, {0, 1, 1}}, {led_control_s::COLOR_WHITE, {1, 1, 1}},
		{led_control_s::COLOR_OFF, {0, 0, 0}}, {9, {0, 0, 0}},   // above 8: off
	};

	for (const Case &c : cases) {
		request(led_control_s::COLOR_RED, led_control_s::MODE_ON);   // something else first
		kav_usleep(250000);
		request(c.color, led_control_s::MODE_ON);
		kav_usleep(250000);
		const LedLight l = shown();
		EXPECT_EQ(l.r, c.light.r) << int(c.color);
		EXPECT_EQ(l.g, c.light.g) << int(c.color);
		EXPECT_EQ(l.b, c.light.b) << int(c.color);
	}
}

TEST_F(RgbledTest, HalfBrightnessWritesEightToRed)
{
	param_test::set_float("SYS_RGB_MAXBRT", 0.502f);
	ASSERT_EQ(command("-X -b 1 start"), 0);
	request(led_control_s::COLOR_RED, led_control_s::MODE_ON);
	kav_usleep(250000);
	EXPECT_EQ(pwm(0), 8);
	EXPECT_EQ(pwm(1), 0);
	EXPECT_EQ(pwm(2), 0);
}

TEST_F(RgbledTest, BlinkTurnsTheLedOnAndOff)
{
	ASSERT_EQ(command("-X -b 1 start"), 0);
	request(led_control_s::COLOR_GREEN, led_control_s::MODE_BLINK_FAST);
	int on = 0, off = 0;

	for (int i = 0; i < 40; i++) {
		kav_usleep(50000);
		(shown().g == 1.0 ? on : off)++;
	}

	EXPECT_GT(on, 5);
	EXPECT_GT(off, 5);
}

TEST_F(RgbledTest, StatusReadsTheChip)
{
	ASSERT_EQ(command("-X -b 1 start"), 0);
	request(led_control_s::COLOR_CYAN, led_control_s::MODE_ON);
	kav_usleep(250000);
	std::string out;
	driver_test::LogLines lines;
	command("status", &out);
	const std::string text = out + lines.text();
	EXPECT_TRUE(contains(text, "state: ON")) << text;
	EXPECT_TRUE(contains(text, "red: 0, green: 240, blue: 240")) << text;
}

TEST_F(RgbledTest, NoChipNoInstanceAndBadOptionsNoStart)
{
	kav::chip::i2c_detach(&_chip);
	EXPECT_NE(command("-X -b 1 -q start"), 0);
	std::string out;
	EXPECT_NE(command("-X -b 1 -z start", &out), 0);
	EXPECT_NE(command("status", &out), 0);
	ASSERT_EQ(kav::chip::i2c_attach(kBus, kav::devices::SimTca62724::kAddress, &_chip), 0);
}

} // namespace
