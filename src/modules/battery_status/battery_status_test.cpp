// battery_status: ADC counts through the divider and the current sense into battery_status, the
// power-valid input, the channel parameters, unusable reports and the filters over a parameter change.

#include <gtest/gtest.h>

#include "BatteryStatus.hpp"

#include <chip/stm32_gpio.h>
#include <kav_chip/gpio_model.h>
#include <kav_os/kav_os.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <vidi/Publication.hpp>
#include <vidi/Subscription.hpp>

#include <cmath>
#include <cstring>

extern "C" int battery_status_main(int argc, char *argv[]);

namespace
{

constexpr uint32_t kValid1 = GPIO_INPUT | GPIO_PULLUP | GPIO_PORTB | GPIO_PIN5;

int command(const char *verb)
{
	char name[] = "battery_status";
	char word[16];
	snprintf(word, sizeof(word), "%s", verb);
	char *argv[] {name, word, nullptr};
	return battery_status_main(2, argv);
}

class BatteryStatusTest : public testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		param_test::start();
		param_control_autosave(false);
	}

	void SetUp() override
	{
		param_reset_all();
		ASSERT_EQ(param_test::set_float("BAT1_V_DIV", 12.02f), 0);
		ASSERT_EQ(param_test::set_float("BAT1_A_PER_V", 39.877f), 0);
		ASSERT_EQ(param_test::set_int("BAT1_N_CELLS", 4), 0);
	}

	void TearDown() override
	{
		command("stop");
		kav_usleep(50000);
		kav::chip::gpio_release(kValid1);
		param_reset_all();
	}

	// One report with the voltage on channel voltage_channel and the current on channel 15, 12 bits of 3.3 V.
	void report(float voltage_adc, float current_adc, int voltage_channel = 14, uint32_t resolution = 4096)
	{
		adc_report_s r{};

		for (int i = 0; i < 16; i++) { r.channel_id[i] = -1; }

		r.channel_id[0] = int16_t(voltage_channel);
		r.raw_data[0] = int32_t(std::lround(voltage_adc / 3.3f * 4096.f));
		r.channel_id[1] = 15;
		r.raw_data[1] = int32_t(std::lround(current_adc / 3.3f * 4096.f));
		r.resolution = resolution;
		r.v_ref = 3.3f;
		r.timestamp = hrt_absolute_time();
		_adc_pub.publish(r);
		kav_usleep(10000);
	}

	bool latest(battery_status_s &s) { return _sub.update(&s); }

	vIDI::Publication<adc_report_s> _adc_pub{ORB_ID(adc_report)};
	vIDI::Subscription _sub{ORB_ID(battery_status)};
};

TEST_F(BatteryStatusTest, ConvertsTheInputsAndNeedsPowerValid)
{
	ASSERT_EQ(command("start"), 0);
	kav::chip::gpio_drive(kValid1, false);   // battery plugged in
	report(1.3f, 0.5f);
	battery_status_s s{};
	ASSERT_TRUE(latest(s));
	EXPECT_NEAR(s.voltage_v, 1.3f * 12.02f, 0.01f);   // 15.626 V, within one count
	EXPECT_NEAR(s.current_a, 0.5f * 39.877f, 0.05f);
	EXPECT_TRUE(s.connected);
	EXPECT_EQ(s.id, 1);

	report(0.45f, 0.f);   // 5.409 V: not a battery
	ASSERT_TRUE(latest(s));
	EXPECT_FALSE(s.connected);

	kav::chip::gpio_release(kValid1);   // power-valid high: unplugged
	report(1.3f, 0.5f);
	ASSERT_TRUE(latest(s));
	EXPECT_FALSE(s.connected);
}

TEST_F(BatteryStatusTest, ChannelsAndUnusableReports)
{
	ASSERT_EQ(command("start"), 0);
	kav::chip::gpio_drive(kValid1, false);
	battery_status_s s{};

	report(1.3f, 0.5f, 13);   // battery 1 looks on 14: not updated
	EXPECT_FALSE(latest(s));
	report(1.3f, 0.5f, 14, 0);   // no full-scale count: skipped
	EXPECT_FALSE(latest(s));

	ASSERT_EQ(param_test::set_int("BAT1_V_CHANNEL", 13), 0);
	kav_usleep(1100000);
	report(1.3f, 0.5f, 13);
	EXPECT_TRUE(latest(s));

	ASSERT_EQ(param_test::set_int("BAT1_V_CHANNEL", -2), 0);
	kav_usleep(1100000);
	_sub.update(&s);
	report(1.3f, 0.5f, 14);
	report(1.3f, 0.5f, 13);
	EXPECT_FALSE(latest(s));
}

// A parameter update does not empty the filters (the battery would look unplugged); a new time
// constant starts them again from the next sample.
TEST_F(BatteryStatusTest, FiltersSurviveParameterUpdates)
{
	ASSERT_EQ(param_test::set_float("BAT1_V_FILT", 2.f), 0);
	ASSERT_EQ(command("start"), 0);
	kav::chip::gpio_drive(kValid1, false);
	battery_status_s s{};

	for (int i = 0; i < 200; i++) { report(1.3f, 0.5f); }

	ASSERT_TRUE(latest(s));
	EXPECT_NEAR(s.voltage_v, 15.626f, 0.02f);   // seeded from the first sample

	ASSERT_EQ(param_test::set_float("BAT1_CAPACITY", 5000.f), 0);   // any other parameter
	kav_usleep(1100000);
	report(1.3f, 0.5f);
	ASSERT_TRUE(latest(s));
	EXPECT_NEAR(s.voltage_v, 15.626f, 0.02f);
	EXPECT_TRUE(s.connected);

	ASSERT_EQ(param_test::set_float("BAT1_V_FILT", 4.f), 0);
	kav_usleep(1100000);
	report(1.2f, 0.5f);   // the new filter starts at this sample
	ASSERT_TRUE(latest(s));
	EXPECT_NEAR(s.voltage_v, 1.2f * 12.02f, 0.02f);
	EXPECT_TRUE(s.connected);
}

// BAT_V_OFFS_CURR is taken off the current sensor's voltage; BAT1_V_FILT is the time constant of a
// first-order filter: 100 reports 10 ms apart after a step go 1 - (1 - 0.01 / 1.01)^100 = 63.0 % of it.
TEST_F(BatteryStatusTest, CurrentOffsetAndVoltageFilterTimeConstant)
{
	ASSERT_EQ(param_test::set_float("BAT_V_OFFS_CURR", 0.1f), 0);
	ASSERT_EQ(param_test::set_float("BAT1_V_FILT", 1.f), 0);
	ASSERT_EQ(command("start"), 0);
	kav::chip::gpio_drive(kValid1, false);
	battery_status_s s{};

	for (int i = 0; i < 100; i++) { report(1.3f, 0.5f); }

	ASSERT_TRUE(latest(s));
	EXPECT_NEAR(s.current_a, (0.5f - 0.1f) * 39.877f, 0.05f);
	EXPECT_NEAR(s.voltage_v, 15.626f, 0.02f);

	for (int i = 0; i < 100; i++) { report(1.2f, 0.5f); }

	ASSERT_TRUE(latest(s));
	EXPECT_NEAR(s.voltage_v, 15.626f - 1.202f * 0.6303f, 0.02f);
}

TEST_F(BatteryStatusTest, UnknownVerbStartsNothing)
{
	command("bogus");
	EXPECT_NE(command("status"), 0);
}

} // namespace
