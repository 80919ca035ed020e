// esc_battery: the mean voltage and total current of the ESCs that answer, within esc_count and with
// readings; an invalid count is ignored.

#include <gtest/gtest.h>

#include "EscBattery.hpp"

#include <kav_os/kav_os.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <vidi/Publication.hpp>
#include <vidi/Subscription.hpp>

#include <cmath>
#include <cstdio>

extern "C" int esc_battery_main(int argc, char *argv[]);

namespace
{

int command(const char *verb)
{
	char name[] = "esc_battery";
	char word[16];
	snprintf(word, sizeof(word), "%s", verb);
	char *argv[] {name, word, nullptr};
	return esc_battery_main(2, argv);
}

class EscBatteryTest : public testing::Test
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
		ASSERT_EQ(param_test::set_int("BAT1_SOURCE", 2), 0);
		ASSERT_EQ(command("start"), 0);
		kav_usleep(100000);   // past the first 20 ms interval of the clock
	}

	void TearDown() override
	{
		command("stop");
		kav_usleep(50000);
		param_reset_all();
	}

	bool publish(uint8_t count, uint16_t online, const float (&voltages)[6], battery_status_s &out)
	{
		esc_status_s s{};
		s.esc_count = count;
		s.esc_online_flags = online;

		for (int i = 0; i < 6; i++) {
			s.esc[i].esc_voltage = voltages[i];
			s.esc[i].esc_current = 10.f;
			s.esc[i].esc_temperature = 40.f;
		}

		s.timestamp = hrt_absolute_time();
		_pub.publish(s);
		kav_usleep(30000);
		return _sub.update(&out);
	}

	vIDI::Publication<esc_status_s> _pub{ORB_ID(esc_status)};
	vIDI::Subscription _sub{ORB_ID(battery_status)};
};

TEST_F(EscBatteryTest, AveragesTheAnsweringEscs)
{
	battery_status_s b{};
	ASSERT_TRUE(publish(4, 0x0f, {15.0f, 15.2f, 15.1f, 15.3f, 0.f, 0.f}, b));
	EXPECT_NEAR(b.voltage_v, 15.15f, 1e-4f);
	EXPECT_NEAR(b.current_a, 40.f, 1e-4f);
	EXPECT_NEAR(b.temperature, 40.f, 1e-4f);
	EXPECT_TRUE(b.connected);
	EXPECT_EQ(b.source, battery_status_s::SOURCE_ESCS);

	// online bits past esc_count and ESCs without readings do not count
	ASSERT_TRUE(publish(3, 0x3f, {15.0f, NAN, 15.2f, 99.f, 99.f, 99.f}, b));
	EXPECT_NEAR(b.voltage_v, 15.1f, 1e-4f);
	EXPECT_NEAR(b.current_a, 20.f, 1e-4f);

	// no ESC answering: not connected, no 0/0
	ASSERT_TRUE(publish(4, 0, {15.0f, 15.2f, 15.1f, 15.3f, 0.f, 0.f}, b));
	EXPECT_FALSE(b.connected);
	EXPECT_TRUE(std::isfinite(b.voltage_v));

	EXPECT_FALSE(publish(0, 0x0f, {15.0f, 15.2f, 15.1f, 15.3f, 0.f, 0.f}, b));   // invalid count
	EXPECT_FALSE(publish(13, 0x0f, {15.0f, 15.2f, 15.1f, 15.3f, 0.f, 0.f}, b));
}

} // namespace
