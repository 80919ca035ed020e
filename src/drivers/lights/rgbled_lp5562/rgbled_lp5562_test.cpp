// rgbled_lp5562 against the simulated chip: colours at the brightness, the current from -u, "current
// out of range", the LED switched off when the driver stops.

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

extern "C" int rgbled_lp5562_main(int argc, char *argv[]);

using driver_test::contains;
using kav::devices::LedLight;

namespace
{

constexpr int kBus = 1;

int command(const std::string &line, std::string *out = nullptr)
{
	return driver_test::command(rgbled_lp5562_main, "rgbled_lp5562", line, out);
}

class Lp5562Test : public testing::Test
{
protected:
	static void SetUpTestSuite() { param_test::start(); }

	void SetUp() override { ASSERT_EQ(kav::chip::i2c_attach(kBus, kav::devices::SimLp5562::kAddress, &_chip), 0); }

	void TearDown() override
	{
		command("stop");
		kav::chip::i2c_detach(&_chip);
		driver_test::release_topics({ORB_ID(led_control)});
		param_test::reset_store();
	}

	void show(uint8_t color)
	{
		rgbled_test_request(_pub, color);
		kav_usleep(250000);
	}

	LedLight shown()
	{
		kav::host::BigLockGuard lk(kav::host::big_lock());
		return _chip.shown();
	}

	uint8_t reg(uint8_t r)
	{
		kav::host::BigLockGuard lk(kav::host::big_lock());
		return _chip.regs[r];
	}

	kav::devices::SimLp5562 _chip;
	vIDI::Publication<led_control_s> _pub{ORB_ID(led_control)};
};

TEST_F(Lp5562Test, ColoursAtTheBrightnessAndTheCurrent)
{
	param_test::set_float("SYS_RGB_MAXBRT", 0.5f);
	std::string out;
	ASSERT_EQ(command("-X -b 1 -u 12.3 start", &out), 0) << out;

	struct Case {
		uint8_t color;
		LedLight light;
	};

	const double h = 128.0 / 255.0;

	for (const Case &c : {Case{led_control_s::COLOR_GREEN, {0, h, 0}}, Case{led_control_s::COLOR_PURPLE, {h, 0, h}},
			      Case{led_control_s::COLOR_AMBER, {h, h, 0}}, Case{led_control_s::COLOR_OFF, {0, 0, 0}},
			      Case{9, {0, 0, 0}}}) {
		show(led_control_s::COLOR_WHITE);
		show(c.color);
		const LedLight l = shown();
		EXPECT_EQ(l.r, c.light.r) << int(c.color);
		EXPECT_EQ(l.g, c.light.g) << int(c.color);
		EXPECT_EQ(l.b, c.light.b) << int(c.color);
	}

	for (uint8_t r = 0x05; r <= 0x07; r++) {
		EXPECT_EQ(reg(r), 123) << int(r);
	}

	show(led_control_s::COLOR_WHITE);
	command("stop");
	const LedLight l = shown();
	EXPECT_EQ(l.r + l.g + l.b, 0.0) << "dark once stopped";
}

TEST_F(Lp5562Test, CurrentOutOfRangeRefused)
{
	for (const char *u : {"30", "0", "-1", "nan"}) {
		driver_test::LogLines lines;
		EXPECT_NE(command(std::string("-X -b 1 -u ") + u + " start"), 0) << u;
		EXPECT_TRUE(contains(lines.text(), "current out of range")) << u << lines.text();
		EXPECT_FALSE(contains(lines.text(), "rgbled_lp5562 #0")) << u;
	}

	EXPECT_EQ(reg(0x00), 0) << "the chip untouched";
}

TEST_F(Lp5562Test, NoChipNoInstance)
{
	kav::chip::i2c_detach(&_chip);
	EXPECT_NE(command("-X -b 1 -q start"), 0);
	ASSERT_EQ(kav::chip::i2c_attach(kBus, kav::devices::SimLp5562::kAddress, &_chip), 0);
}

} // namespace
