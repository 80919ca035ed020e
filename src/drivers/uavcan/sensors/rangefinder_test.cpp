// The rangefinder bridge: type and limits from the first measurement, quality from the reading type,
// the sample time from the message or now.
#include "rangefinder.hpp"

#include "bridge_test_fixture.h"

#include <vidi/Subscription.hpp>
#include <vidi/topics/distance_sensor.h>

using namespace uavcan;

namespace
{

using RangefinderTest = BridgeTest;

// Runs two measurements from node 45 through a real bridge and reads the resulting distance_sensor
// samples back, then sends a payload that cannot be decoded. The limits have to be set before
// init(), which is where the bridge reads them.
TEST_F(RangefinderTest, MeasurementsBecomeDistanceSensor)
{
	const float lo = 0.2f, hi = 30.f;
	ASSERT_EQ(param_set(param_find("UAVCAN_RNG_MIN"), &lo), 0);
	ASSERT_EQ(param_set(param_find("UAVCAN_RNG_MAX"), &hi), 0);
	// Without a node info publisher, handle() skips the capability registration.
	UavcanRangefinderBridge bridge(node, nullptr);
	ASSERT_EQ(bridge.init(), 0);
	const struct {
		uint8_t sensor_type, reading_type;
		uint64_t timestamp;
		float range;
		int8_t quality;
	} cases[] = {
		{RangeMeasurement::TypeRadar, RangeMeasurement::ReadingValidRange, 123456, 4.5f, 100},
		{RangeMeasurement::TypeSonar, 3, 0, 30.f, -1},   // too far; the type stays the first's
	};
	vIDI::Subscription sub{ORB_ID(distance_sensor), 0};

	for (const auto &c : cases) {
		RangeMeasurement m;
		m.sensor_type = c.sensor_type;
		m.reading_type = c.reading_type;
		m.timestamp_usec = c.timestamp;
		m.field_of_view = 0.5f;
		m.range = c.range;
		uint8_t buf[16];
		send(dt::RangeMeasurement, 45, buf, size_t(encode(m, buf, sizeof(buf))));
		distance_sensor_s r{};
		ASSERT_TRUE(sub.update(&r));
		EXPECT_FLOAT_EQ(r.current_distance, c.range);
		EXPECT_EQ(r.signal_quality, c.quality);
		EXPECT_EQ(r.type, RangeMeasurement::TypeRadar);
		EXPECT_FLOAT_EQ(r.min_distance, 0.2f);
		EXPECT_FLOAT_EQ(r.max_distance, 30.f);
		EXPECT_FLOAT_EQ(r.h_fov, 0.5f);
		EXPECT_EQ(r.orientation, 25);
		// Node 45 sits in the second byte and device type 137 in the third.
		EXPECT_EQ(r.device_id, 3u | (45u << 8) | (137u << 16));

		// With a zero timestamp the bridge fills in the current time, which has no fixed value to
		// compare.
		if (c.timestamp != 0) {
			EXPECT_EQ(r.timestamp, c.timestamp);
		}
	}

	// Four bytes are too few for a measurement, so only the counter changes.
	const uint8_t bad[4] = {};
	send(dt::RangeMeasurement, 45, bad, 4);
	EXPECT_EQ(bridge.bad_transfers(), 1u);
}

} // namespace
