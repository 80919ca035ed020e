// rgbled_is31fl3195 against the simulated chip: colours on the outputs the -o number chooses, the
// current band written, the band code kept in range, bad options.

#include <gtest/gtest.h>

#include "RGBLED_IS31FL3195.hpp"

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

#include <array>
#include <string>

extern "C" int rgbled_is31fl3195_main(int argc, char *argv[]);

namespace
{

constexpr int kBus = 1;

int command(const std::string &line, std::string *out = nullptr)
{
	return driver_test::command(rgbled_is31fl3195_main, "rgbled_is31fl3195", line, out);
}

class Is31fl3195Test : public testing::Test
{
protected:
	static void SetUpTestSuite() { param_test::start(); }

	void SetUp() override { ASSERT_EQ(kav::chip::i2c_attach(kBus, kav::devices::SimIs31fl3195::kAddress, &_chip), 0); }

	void TearDown() override
	{
		command("stop");
		kav::chip::i2c_detach(&_chip);
		driver_test::release_topics({ORB_ID(led_control)});
	}

	void show(uint8_t color)
	{
		rgbled_test_request(_pub, color);
		kav_usleep(250000);
	}

	// OUT1..OUT3
	std::array<double, 3> outputs()
	{
		kav::host::BigLockGuard lk(kav::host::big_lock());
		return {_chip.output(0), _chip.output(1), _chip.output(2)};
	}

	uint8_t reg(uint8_t r)
	{
		kav::host::BigLockGuard lk(kav::host::big_lock());
		return _chip.regs[r];
	}

	kav::devices::SimIs31fl3195 _chip;
	vIDI::Publication<led_control_s> _pub{ORB_ID(led_control)};
};

TEST_F(Is31fl3195Test, ColoursOnTheDefaultOutputs)
{
	std::string out;
	ASSERT_EQ(command("-X -b 1 start", &out), 0) << out;

	struct Case {
		uint8_t color;
		std::array<double, 3> out;   // red on OUT1, green OUT2, blue OUT3
	};

	for (const Case &c : {Case{led_control_s::COLOR_RED, {1, 0, 0}}, Case{led_control_s::COLOR_CYAN, {0, 1, 1}},
			      Case{led_control_s::COLOR_AMBER, {1, 1, 0}}, Case{led_control_s::COLOR_WHITE, {1, 1, 1}},
			      Case{led_control_s::COLOR_OFF, {0, 0, 0}}, Case{9, {0, 0, 0}}}) {
		show(led_control_s::COLOR_PURPLE);
		show(c.color);
		EXPECT_EQ(outputs(), c.out) << int(c.color);
	}

	show(led_control_s::COLOR_RED);
	EXPECT_EQ(reg(0x05), 0x15) << "band 0.5: code 1 on all three";
}

TEST_F(Is31fl3195Test, Assignment321SwapsRedAndBlue)
{
	ASSERT_EQ(command("-X -b 1 -o 321 -i 1 start"), 0);
	show(led_control_s::COLOR_RED);
	EXPECT_EQ(outputs(), (std::array<double, 3> {0, 0, 1}));
	show(led_control_s::COLOR_BLUE);
	EXPECT_EQ(outputs(), (std::array<double, 3> {1, 0, 0}));
	EXPECT_EQ(reg(0x05), 0x3F) << "band 1: code 3";
}

TEST(Is31fl3195Band, CodesKeptInRange)
{
	struct Case {
		float band;
		uint8_t code;
	};

	for (const Case c : {Case{0.f, 0}, Case{0.25f, 0}, Case{0.5f, 1}, Case{0.75f, 2}, Case{1.f, 3}, Case{2.f, 3}}) {
		EXPECT_EQ(RGBLED_IS31FL3195::band_code(c.band), c.code) << c.band;
	}
}

TEST_F(Is31fl3195Test, NoChipOrBadOptionNoStart)
{
	EXPECT_NE(command("-X -b 1 -z start"), 0);
	kav::chip::i2c_detach(&_chip);
	EXPECT_NE(command("-X -b 1 -q start"), 0);
	ASSERT_EQ(kav::chip::i2c_attach(kBus, kav::devices::SimIs31fl3195::kAddress, &_chip), 0);
}

} // namespace
