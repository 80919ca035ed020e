// rgbled_ncp5623c against the simulated chip: colours on the outputs the -o number chooses at 5 bits,
// the chip found at its other address.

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

#include <array>
#include <string>

extern "C" int rgbled_ncp5623c_main(int argc, char *argv[]);

namespace
{

constexpr int kBus = 1;
using Outputs = std::array<double, 3>;

int command(const std::string &line, std::string *out = nullptr)
{
	return driver_test::command(rgbled_ncp5623c_main, "rgbled_ncp5623c", line, out);
}

class Ncp5623cTest : public testing::Test
{
protected:
	static void SetUpTestSuite() { param_test::start(); }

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

	Outputs outputs()
	{
		kav::host::BigLockGuard lk(kav::host::big_lock());
		return {_chip.output(0), _chip.output(1), _chip.output(2)};
	}

	kav::devices::SimNcp5623c _chip;
	vIDI::Publication<led_control_s> _pub{ORB_ID(led_control)};
};

TEST_F(Ncp5623cTest, ColoursOnTheDefaultOutputs)
{
	ASSERT_EQ(kav::chip::i2c_attach(kBus, 0x39, &_chip), 0);
	std::string out;
	ASSERT_EQ(command("-X -b 1 start", &out), 0) << out;

	struct Case {
		uint8_t color;
		Outputs out;
	};

	for (const Case &c : {Case{led_control_s::COLOR_RED, {1, 0, 0}}, Case{led_control_s::COLOR_GREEN, {0, 1, 0}},
			      Case{led_control_s::COLOR_CYAN, {0, 1, 1}}, Case{led_control_s::COLOR_AMBER, {1, 1, 0}},
			      Case{led_control_s::COLOR_WHITE, {1, 1, 1}}, Case{led_control_s::COLOR_OFF, {0, 0, 0}}}) {
		show(led_control_s::COLOR_PURPLE);
		show(c.color);
		EXPECT_EQ(outputs(), c.out) << int(c.color);
	}

	param_test::set_float("SYS_RGB_MAXBRT", 0.5f);
	show(led_control_s::COLOR_PURPLE);
	show(led_control_s::COLOR_WHITE);
	EXPECT_EQ(outputs(), (Outputs{15 / 31.0, 15 / 31.0, 15 / 31.0}));
}

TEST_F(Ncp5623cTest, Assignment321AtTheOtherAddress)
{
	ASSERT_EQ(kav::chip::i2c_attach(kBus, 0x38, &_chip), 0);
	ASSERT_EQ(command("-X -b 1 -o 321 start"), 0);
	show(led_control_s::COLOR_RED);
	EXPECT_EQ(outputs(), (Outputs{0, 0, 1}));
	show(led_control_s::COLOR_BLUE);
	EXPECT_EQ(outputs(), (Outputs{1, 0, 0}));
}

TEST_F(Ncp5623cTest, NoChipOrBadOptionNoStart)
{
	EXPECT_NE(command("-X -b 1 -q start"), 0);
	ASSERT_EQ(kav::chip::i2c_attach(kBus, 0x39, &_chip), 0);
	EXPECT_NE(command("-X -b 1 -z start"), 0);
}

} // namespace
