// The IMU bridges: one RawIMU feeds sensor_accel and sensor_gyro, the sample time from the message or
// now, a device id per kind; bad transfers.
#include "imu.hpp"

#include "bridge_test_fixture.h"

#include <vidi/Subscription.hpp>

using namespace uavcan;

namespace
{

using ImuTest = BridgeTest;

TEST_F(ImuTest, RawImuFeedsBothPublishers)
{
	UavcanAccelBridge accel(node, nullptr);
	UavcanGyroBridge gyro(node, nullptr);
	ASSERT_EQ(accel.init(), 0);
	ASSERT_EQ(gyro.init(), 0);
	RawImu m;
	m.timestamp_usec = 777000;
	m.accelerometer_latest[2] = -9.81f;
	m.rate_gyro_latest[0] = 0.25f;
	uint8_t buf[64];
	send(dt::RawImu, 47, buf, size_t(encode(m, buf, sizeof(buf))));
	vIDI::Subscription a{ORB_ID(sensor_accel), 0};
	vIDI::Subscription g{ORB_ID(sensor_gyro), 0};
	sensor_accel_s ra{};
	sensor_gyro_s rg{};
	ASSERT_TRUE(a.copy(&ra));
	ASSERT_TRUE(g.copy(&rg));
	EXPECT_NEAR(ra.z, -9.81f, 0.01f);
	EXPECT_EQ(ra.timestamp_sample, 777000u);
	EXPECT_EQ(ra.device_id, 3u | (47u << 8) | (128u << 16));
	EXPECT_NEAR(rg.x, 0.25f, 1e-3f);
	EXPECT_EQ(rg.device_id, 3u | (47u << 8) | (134u << 16));
	// no timestamp: now
	m.timestamp_usec = 0;
	const hrt_abstime before = hrt_absolute_time();
	send(dt::RawImu, 47, buf, size_t(encode(m, buf, sizeof(buf))));
	ASSERT_TRUE(a.copy(&ra));
	EXPECT_GE(ra.timestamp_sample, before);
	send(dt::RawImu, 47, buf, 20);
	EXPECT_EQ(accel.bad_transfers(), 1u);
	EXPECT_EQ(gyro.bad_transfers(), 1u);
}

} // namespace
