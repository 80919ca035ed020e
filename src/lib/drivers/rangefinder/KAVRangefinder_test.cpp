// The rangefinder publisher: the record it owns, its setters and the quality rules of an update.

#include <gtest/gtest.h>

#include <lib/drivers/rangefinder/KAVRangefinder.hpp>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <vidi/Subscription.hpp>

#include <cmath>

namespace
{

distance_sensor_s latest()
{
	distance_sensor_s d{};
	vIDI::Subscription sub{ORB_ID(distance_sensor), 0};
	EXPECT_TRUE(sub.copy(&d));
	return d;
}

TEST(KAVRangefinderTest, RecordFromConstructionAndSetters)
{
	param_test::start();
	KAVRangefinder rf{0x00112233, distance_sensor_s::ROTATION_FORWARD_FACING};
	EXPECT_EQ(rf.get_instance(), -1);
	rf.set_fov(0.5f);
	rf.set_vfov(0.25f);
	rf.set_rangefinder_type(distance_sensor_s::MAV_DISTANCE_SENSOR_RADAR);
	rf.set_mode(distance_sensor_s::MODE_ENABLED);
	rf.set_device_type(0x44);
	rf.set_min_distance(0.2f);
	rf.set_max_distance(40.f);
	const float q[4] = {0.5f, 0.5f, 0.5f, 0.5f};
	ASSERT_EQ(rf.update(4242, 12.f, 80, q, 4), 0);
	EXPECT_EQ(rf.get_instance(), 0);

	const distance_sensor_s d = latest();
	EXPECT_EQ(d.timestamp, 4242u);   // the measurement time, not the publication time
	EXPECT_EQ(d.device_id, 0x00442233u);
	EXPECT_EQ(rf.get_device_id(), 0x00442233u);
	EXPECT_EQ(d.orientation, distance_sensor_s::ROTATION_FORWARD_FACING);
	EXPECT_FLOAT_EQ(d.h_fov, 0.5f);
	EXPECT_FLOAT_EQ(d.v_fov, 0.25f);
	EXPECT_EQ(d.type, distance_sensor_s::MAV_DISTANCE_SENSOR_RADAR);
	EXPECT_EQ(d.mode, distance_sensor_s::MODE_ENABLED);
	EXPECT_FLOAT_EQ(d.current_distance, 12.f);
	EXPECT_EQ(d.signal_quality, 80);
	EXPECT_FLOAT_EQ(d.q[3], 0.5f);
	EXPECT_FLOAT_EQ(d.variance, 0.f);
}

TEST(KAVRangefinderTest, QualityRules)
{
	param_test::start();
	KAVRangefinder rf{1};
	rf.set_min_distance(0.5f);
	rf.set_max_distance(10.f);

	const struct {
		float distance;
		int8_t quality;
		int8_t published;
	} cases[] = {
		{5.f, -1, -1},        // no figure, in range: unknown
		{10.5f, -1, 0},       // no figure, beyond the maximum: invalid
		{0.4f, -1, 0},        // no figure, below the minimum: invalid
		{10.5f, 50, 50},      // the driver's figure stays
		{0.1f, 0, 0},
		{NAN, -1, -1},        // a NaN distance compares with nothing
		{10.f, -1, -1},       // the limits belong to the range
	};

	for (const auto &c : cases) {
		ASSERT_EQ(rf.update(1, c.distance, c.quality), 0);
		EXPECT_EQ(latest().signal_quality, c.published) << c.distance << " " << int(c.quality);
	}

	EXPECT_EQ(latest().orientation, distance_sensor_s::ROTATION_DOWNWARD_FACING);
}

TEST(KAVRangefinderTest, DestructionUnadvertises)
{
	param_test::start();
	{
		KAVRangefinder rf{1};
		rf.update(1, 1.f);
		EXPECT_EQ(orb_exists(ORB_ID(distance_sensor), 0), 0);
	}
	EXPECT_NE(orb_exists(ORB_ID(distance_sensor), 0), 0);
}

} // namespace
