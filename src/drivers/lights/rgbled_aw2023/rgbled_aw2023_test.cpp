// rgbled_aw2023 against the simulated chip: each colour as the channels it switches on.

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

extern "C" int rgbled_aw2023_main(int argc, char *argv[]);

using kav::devices::LedLight;

namespace
{

int command(const std::string &line)
{
	return driver_test::command(rgbled_aw2023_main, "rgbled_aw2023", line);
}

TEST(Aw2023Test, ColoursAsChannelsOnAndNoChipNoStart)
{
	param_test::start();
	kav::devices::SimAw2023 chip;
	EXPECT_NE(command("-X -b 1 -q start"), 0);
	ASSERT_EQ(kav::chip::i2c_attach(1, kav::devices::SimAw2023::kAddress, &chip), 0);
	ASSERT_EQ(command("-X -b 1 start"), 0);
	vIDI::Publication<led_control_s> pub{ORB_ID(led_control)};

	struct Case {
		uint8_t color;
		LedLight light;
	};

	for (const Case &c : {Case{led_control_s::COLOR_RED, {1, 0, 0}}, Case{led_control_s::COLOR_BLUE, {0, 0, 1}},
			      Case{led_control_s::COLOR_PURPLE, {1, 0, 1}}, Case{led_control_s::COLOR_AMBER, {1, 1, 0}},
			      Case{led_control_s::COLOR_CYAN, {0, 1, 1}}, Case{led_control_s::COLOR_WHITE, {1, 1, 1}},
			      Case{led_control_s::COLOR_OFF, {0, 0, 0}}, Case{9, {0, 0, 0}}}) {
		for (uint8_t color : {uint8_t(led_control_s::COLOR_GREEN), c.color}) {
			rgbled_test_request(pub, color);
			kav_usleep(250000);
		}

		kav::host::BigLockGuard lk(kav::host::big_lock());
		const LedLight l = chip.shown();
		EXPECT_EQ(l.r, c.light.r) << int(c.color);
		EXPECT_EQ(l.g, c.light.g) << int(c.color);
		EXPECT_EQ(l.b, c.light.b) << int(c.color);
	}

	command("stop");
	kav::chip::i2c_detach(&chip);
	driver_test::release_topics({ORB_ID(led_control)});
}

} // namespace
