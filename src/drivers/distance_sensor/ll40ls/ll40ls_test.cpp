// ll40ls against the simulated LIDAR-Lite models: identity and model, distance and quality, the
// collect retries, resets after comms errors and zero readings, regdump and bad input.

#include <gtest/gtest.h>

#include <kav_devices/sim_lidar_lite.h>
#include <kav_os/kav_os.h>

#include "../test_support/range_test_helpers.h"

extern "C" int ll40ls_main(int argc, char *argv[]);

using driver_test::contains;
using kav::devices::SimLidarLite;
using range_test::latest;
using range_test::locked;

namespace
{

class Ll40lsTest : public range_test::DriverTest<SimLidarLite>
{
protected:
	Ll40lsTest() : DriverTest(ll40ls_main, "ll40ls") {}

	void place(SimLidarLite::Variant variant, double distance, uint8_t address = SimLidarLite::kAddress)
	{
		DriverTest::place(address, distance, variant);
	}
};

TEST_F(Ll40lsTest, EachModelReadsTheDistanceWithItsQuality)
{
	const struct {
		SimLidarLite::Variant variant;
		int strength;
		int peak;
		double distance;
		float max_distance;
		int quality;
	} cases[] = {
		// v4: little-endian 0x2C 0x01 = 300 cm, unrated
		{SimLidarLite::Variant::V4, -1, -1, 3.00, 10.f, -1},
		// v3: quality from the peak when the signal is strong enough
		{SimLidarLite::Variant::V3, 100, 234, 3.00, 35.f, 100},
		{SimLidarLite::Variant::V3, 24, 234, 3.00, 35.f, 0},
		{SimLidarLite::Variant::V3, 100, 150, 7.31, 35.f, 15},
		{SimLidarLite::Variant::V3, 100, 120, 7.31, 35.f, 0},
		// v3hp: from the strength alone
		{SimLidarLite::Variant::V3hp, 255, 0, 12.5, 25.f, 100},
		{SimLidarLite::Variant::V3hp, 70, 0, 12.5, 25.f, 0},
		{SimLidarLite::Variant::V3hp, 163, 0, 12.5, 25.f, 50},
	};

	for (const auto &c : cases) {
		place(c.variant, c.distance);
		locked([&] { _chip->set_signal(c.strength, c.peak); });
		ASSERT_EQ(command("-X -b 1 start"), 0);
		kav_usleep(200000);
		const distance_sensor_s d = latest();
		EXPECT_NEAR(d.current_distance, c.distance, 0.005) << c.distance;
		EXPECT_EQ(d.signal_quality, c.quality) << int(c.variant) << " " << c.strength << " " << c.peak;
		EXPECT_EQ(d.max_distance, c.max_distance) << int(c.variant);
		EXPECT_EQ(d.min_distance, 0.05f);
		EXPECT_EQ(d.orientation, distance_sensor_s::ROTATION_DOWNWARD_FACING);
		EXPECT_EQ((d.device_id >> 16) & 0xFF, 0x70u);
		EXPECT_GT(d.timestamp, hrt_absolute_time() - 25000);   // an acquisition every 20 ms at most
		TearDown();
	}
}

TEST_F(Ll40lsTest, AnOldSensorAnswersAtTheSecondAddress)
{
	place(SimLidarLite::Variant::V3, 2.0, 0x42);
	ASSERT_EQ(command("-X -b 1 -R 0 start"), 0);
	kav_usleep(100000);
	const std::string text = run("status");
	EXPECT_TRUE(contains(text, "poll interval:  10000")) << text;
	EXPECT_NEAR(latest().current_distance, 2.0, 0.005);
	EXPECT_EQ(latest().orientation, 0);
}

TEST_F(Ll40lsTest, NoSensorNoInstance)
{
	EXPECT_NE(command("-X -b 1 -q start"), 0);
	EXPECT_NE(command("status"), 0);
}

TEST_F(Ll40lsTest, CommsErrorsAreCountedNothingStaleAndEveryTenthResets)
{
	place(SimLidarLite::Variant::V3, 4.0);
	ASSERT_EQ(command("-X -b 1 start"), 0);
	kav_usleep(200000);
	nack();
	const hrt_abstime since = hrt_absolute_time();
	kav_usleep(1000000);
	EXPECT_LE(latest().timestamp, since);
	const uint64_t errors = driver_test::counter("ll40ls: comms errors");
	EXPECT_GE(errors, 10u);
	EXPECT_EQ(driver_test::counter("ll40ls: resets"), errors / 10);
	kav::chip::i2c_inject(kBus, _address, kav::chip::I2cFault::None);
	kav_usleep(500000);
	EXPECT_GT(latest().timestamp, since);
	EXPECT_NEAR(latest().current_distance, 4.0, 0.005);
}

TEST_F(Ll40lsTest, TwentyZeroReadingsResetTheSensor)
{
	place(SimLidarLite::Variant::V4, 1.0);
	locked([&] { _chip->set_zero_readings(true); });
	ASSERT_EQ(command("-X -b 1 start"), 0);
	kav_usleep(1000000);
	EXPECT_GE(driver_test::counter("ll40ls: zero resets"), 1u);
	unsigned resets = 0;
	locked([&] { resets = _chip->resets(); });
	EXPECT_GE(resets, 1u);
	// a distance again: no more
	locked([&] { _chip->set_zero_readings(false); });
	kav_usleep(200000);
	const uint64_t zero_resets = driver_test::counter("ll40ls: zero resets");
	kav_usleep(1000000);
	EXPECT_EQ(driver_test::counter("ll40ls: zero resets"), zero_resets);
	EXPECT_NEAR(latest().current_distance, 1.0, 0.005);
}

TEST_F(Ll40lsTest, RegdumpPrintsTheRegistersAndPausesTheAcquisitions)
{
	place(SimLidarLite::Variant::V3, 2.56);
	ASSERT_EQ(command("-X -b 1 start"), 0);
	kav_usleep(100000);
	// the dump runs on the instance's work queue: its lines reach the console
	driver_test::LogLines lines;
	testing::internal::CaptureStdout();
	ASSERT_EQ(command("regdump"), 0);
	std::string text = testing::internal::GetCapturedStdout() + lines.text();
	EXPECT_TRUE(contains(text, "registers")) << text;
	// 0x0F..0x10 hold 256 cm; a line break after 0x0F, 0x1F, ...
	EXPECT_TRUE(contains(text, "0e:2440f:01\n10:00")) << text;
	EXPECT_TRUE(contains(text, "16:1817:52")) << text;
	EXPECT_TRUE(contains(text, "67:00\n")) << text;
	nack();
	testing::internal::CaptureStdout();
	ASSERT_EQ(command("regdump"), 0);
	text = testing::internal::GetCapturedStdout();
	EXPECT_TRUE(contains(text, "0e:XX 0f:XX \n10:XX ")) << text;
}

} // namespace
