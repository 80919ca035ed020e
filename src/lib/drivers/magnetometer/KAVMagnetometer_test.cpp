// The magnetometer publisher: rotation, scale and the copied fields of sensor_mag.

#include <gtest/gtest.h>

#include <lib/drivers/magnetometer/KAVMagnetometer.hpp>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <vidi/Subscription.hpp>

#include <cmath>

namespace
{

TEST(KAVMagnetometerTest, PublishesRotatedScaledSamples)
{
	param_test::start();
	sensor_mag_s r{};
	{
		// Yaw 180 makes the rotation visible in the signs of x and y while z keeps its own.
		KAVMagnetometer mag{0x00010203, ROTATION_YAW_180};
		EXPECT_EQ(mag.get_instance(), -1);   // advertised with the first sample
		EXPECT_NE(orb_exists(ORB_ID(sensor_mag), 0), 0);

		// The reading (2, -4, 6) rotates to (-2, 4, 6), and the scale of 0.5 makes it (-1, 2, 3).
		mag.set_scale(0.5f);
		ASSERT_EQ(mag.update(777, 2.f, -4.f, 6.f), 0);
		ASSERT_EQ(mag.get_instance(), 0);
		vIDI::Subscription sub{ORB_ID(sensor_mag), 0};
		ASSERT_TRUE(sub.copy(&r));
		EXPECT_TRUE(std::isnan(r.temperature));
		// yaw 180 negates x and y
		EXPECT_FLOAT_EQ(r.x, -1.f);
		EXPECT_FLOAT_EQ(r.y, 2.f);
		EXPECT_FLOAT_EQ(r.z, 3.f);
		EXPECT_EQ(r.timestamp_sample, 777u);
		// An exact match is possible only because the test clock does not advance between update
		// and this line.
		EXPECT_EQ(r.timestamp, hrt_absolute_time());

		mag.set_temperature(30.f);
		mag.set_error_count(3);
		mag.set_device_type(0x99);
		ASSERT_EQ(mag.update(778, 0.f, 0.f, 0.f), 0);
		ASSERT_TRUE(sub.update(&r));
		EXPECT_FLOAT_EQ(r.temperature, 30.f);
		EXPECT_EQ(r.error_count, 3u);
		EXPECT_EQ(r.device_id, 0x00990203u);
		EXPECT_EQ(mag.get_device_id(), 0x00990203u);
	}
	// The publisher has left its scope, and its destruction withdrew the topic; orb_exists gives 0
	// only for an advertised one.
	EXPECT_NE(orb_exists(ORB_ID(sensor_mag), 0), 0);
}

} // namespace
