// board_adc on the simulated converter: the channels of the report, the 5 V rail and power lines on
// system_power, the -n option, a dead converter and the test verb.

#include <gtest/gtest.h>

#include <chip/sim_adc.h>
#include <chip/stm32_gpio.h>
#include <driver_test_helpers.h>
#include <kav_chip/gpio_model.h>
#include <kav_host/lockstep.h>
#include <kav_os/kav_os.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <vidi/Subscription.hpp>
#include <vidi/topics/adc_report.h>
#include <vidi/topics/system_power.h>

#include <string>

extern "C" int board_adc_main(int argc, char *argv[]);

using driver_test::contains;

namespace
{

int command(const std::string &line, std::string *out = nullptr)
{
	return driver_test::command(board_adc_main, "board_adc", line, out);
}

class BoardAdcTest : public testing::Test
{
protected:
	static void SetUpTestSuite() { param_test::start(); }

	void SetUp() override
	{
		// 2.5 V on the 5 V rail's divider, a value per channel
		kav::chip::set_adc_channel(1, 18, 49648);
		kav::chip::set_adc_channel(1, 4, 1234);
		kav::chip::set_adc_channel(1, 14, 20000);
		kav::chip::gpio_drive(GPIO_PORTA | GPIO_PIN9, true);    // USB power
		kav::chip::gpio_drive(GPIO_PORTB | GPIO_PIN5, false);   // brick 1 valid (active low)
		kav::chip::gpio_drive(GPIO_PORTB | GPIO_PIN7, true);    // brick 2 not
	}

	void TearDown() override
	{
		command("stop");
		// Cleared here as well, so that a test ending early at a failed assertion does not leave
		// the converter dead for the next one.
		kav::chip::set_adc_stuck(1, false);
	}
};

TEST_F(BoardAdcTest, ReportsTheBoardChannelsAndThePowerState)
{
	std::string out;
	ASSERT_EQ(command("start", &out), 0) << out;
	// Room for about five runs at 10 ms each before the topics are read.
	kav_usleep(50000);

	adc_report_s r{};
	vIDI::Subscription adc{ORB_ID(adc_report)};
	ASSERT_TRUE(adc.copy(&r));
	EXPECT_EQ(r.device_id, 0xffffffffu);
	EXPECT_EQ(r.resolution, 65536u);
	EXPECT_FLOAT_EQ(r.v_ref, 3.3f);
	// The six channels of the driver's own mask in ascending order, then the temperature sensor as
	// 20, then the unused entries.
	const int16_t channels[16] = {4, 8, 13, 14, 15, 18, 20, -1, -1, -1, -1, -1, -1, -1, -1, -1};

	for (int i = 0; i < 16; i++) {
		EXPECT_EQ(r.channel_id[i], channels[i]) << i;
	}

	// within one count of what the converter gives
	EXPECT_EQ(r.raw_data[0], 1234);
	EXPECT_EQ(r.raw_data[3], 20000);
	EXPECT_EQ(r.raw_data[5], 49648);

	system_power_s p{};
	vIDI::Subscription power{ORB_ID(system_power)};
	ASSERT_TRUE(power.copy(&p));
	// About 5.0 V; the tolerance is one converter count after the doubling, some 0.1 mV.
	EXPECT_NEAR(p.voltage5v_v, 49648 * 3.3 / 65536 * 2, 3.3 / 65536 * 2);
	EXPECT_EQ(p.usb_connected, 1);
	EXPECT_EQ(p.brick_valid, system_power_s::BRICK1_VALID_MASK);
	// The report is stamped before the sampling, the power state after it.
	EXPECT_GE(p.timestamp, r.timestamp);

	ASSERT_EQ(command("status", &out), 0);
	EXPECT_TRUE(contains(out, "board_adc: sample: ")) << out;
}

TEST_F(BoardAdcTest, WithoutReportOnlyThePowerState)
{
	std::string out;
	ASSERT_EQ(command("start -n", &out), 0) << out;
	vIDI::Subscription adc{ORB_ID(adc_report)};
	vIDI::Subscription power{ORB_ID(system_power)};
	kav_usleep(50000);
	adc_report_s r{};
	system_power_s p{};
	// The power state still arrives, which shows that -n drops the report alone.
	EXPECT_FALSE(adc.update(&r));
	EXPECT_TRUE(power.update(&p));
}

// A timeout puts -1 in the channel's slot and the report still goes out, so a reader does not take
// an older count for a fresh one.
TEST_F(BoardAdcTest, ADeadConverterPublishesMinusOne)
{
	std::string out;
	ASSERT_EQ(command("start", &out), 0) << out;
	driver_test::LogLines log;
	kav::chip::set_adc_stuck(1, true);
	vIDI::Subscription adc{ORB_ID(adc_report)};
	kav_usleep(50000);
	adc_report_s r{};
	ASSERT_TRUE(adc.copy(&r));

	// the board's channels (the temperature sensor, channel 20, is on another converter)
	for (int i = 0; i < 6; i++) {
		EXPECT_EQ(r.raw_data[i], -1) << i;
	}

	EXPECT_TRUE(contains(log.text(), "sample timeout")) << log.text();
	// No restart is needed: each run samples the channels anew, so the slots recover by
	// themselves.
	kav::chip::set_adc_stuck(1, false);
	kav_usleep(50000);
	ASSERT_TRUE(adc.copy(&r));
	EXPECT_EQ(r.raw_data[5], 49648);
}

TEST_F(BoardAdcTest, TestVerbAndUnknownCommand)
{
	std::string out;
	ASSERT_EQ(command("start", &out), 0) << out;
	ASSERT_EQ(command("test", &out), 0) << out;
	// The id 0xffffffff is printed through a signed 32-bit cast, hence -1.
	EXPECT_TRUE(contains(out, "DeviceID: -1\nResolution: 65536\nVoltage Reference: 3.300000\n")) << out;
	// The value is padded to six places and nothing separates the entries, so channel 8 follows
	// 1234 with only its own leading space.
	EXPECT_TRUE(contains(out, " 4 :  1234 8 :")) << out;
	EXPECT_TRUE(contains(out, "\t ADC test successful.\n")) << out;
	// A pass without a new report prints a failure line, so this demands a report in all 20
	// passes.
	EXPECT_FALSE(contains(out, "failed")) << out;
	EXPECT_NE(command("calibrate", &out), 0);
	EXPECT_TRUE(contains(out, "unknown command")) << out;
}

} // namespace
