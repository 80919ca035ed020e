// device_information: node info joined with the devices found on a node, in either order, and the
// rotation of one record a second.
#include <gtest/gtest.h>

#include "node_info.hpp"

#include "kit/test_can_driver.h"

#include <bus_reset_test.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <vidi/Subscription.hpp>

#include <string.h>

using Cap = NodeInfoPublisher::DeviceCapability;

namespace
{

// The topic bus reset before the members below advertise and subscribe.
struct BusReset {
	BusReset() { vidi_test::reset_bus(); }
};

class NodeInfoTest : public ::testing::Test
{
protected:
	static void SetUpTestSuite() { param_test::start(); }


	static uavcan::GetNodeInfoResponse info(const char *name)
	{
		uavcan::GetNodeInfoResponse r;
		r.sw_major = 1;
		r.sw_minor = 2;
		r.vcs_commit = 305441741;
		r.hw_major = 3;
		r.hw_minor = 4;

		for (int i = 0; i < 16; i++) {
			r.unique_id[i] = uint8_t(0xa0 + i);
		}

		snprintf(r.name, sizeof(r.name), "%s", name);
		return r;
	}

	unsigned published()
	{
		unsigned n = 0;

		while (sub.update(&last)) {
			n++;
		}

		return n;
	}

	BusReset bus_reset;
	uavcan_test::TestClock clock;
	uavcan_test::TestDriver driver{clock};
	uavcan::Node node{driver, clock};
	uavcan::NodeInfoRetriever retriever{node};
	NodeInfoPublisher publisher{retriever};
	vIDI::Subscription sub{ORB_ID(device_information)};
	device_information_s last{};
};

} // namespace

TEST_F(NodeInfoTest, InfoAfterTheDevicesFillsAndPublishesEach)
{
	publisher.registerDeviceCapability(20, 0, Cap::ESC);
	publisher.registerDeviceCapability(20, 0, Cap::ESC);   // known already
	publisher.registerDeviceCapability(20, 7, Cap::GPS);
	EXPECT_EQ(publisher.size(), 2u);
	EXPECT_EQ(published(), 0u);

	publisher.handleNodeInfoRetrieved(20, info("org.example.esc_gps"));
	// both published at once (the topic keeps the last)
	EXPECT_EQ(published(), 1u);
	EXPECT_TRUE(publisher.record(0).has_node_info);
	EXPECT_TRUE(publisher.record(1).has_node_info);
	// the node's own record (no device yet) beside the two
	ASSERT_EQ(publisher.size(), 3u);
	EXPECT_EQ(publisher.record(2).capability, Cap::NONE);
	EXPECT_EQ(last.device_id, 7u);
	EXPECT_EQ(last.device_type, device_information_s::DEVICE_TYPE_GPS);
	EXPECT_STREQ(last.name, "org.example.esc_gps");
	EXPECT_STREQ(last.firmware_version, "1.2.305441741");
	EXPECT_STREQ(last.hardware_version, "3.4");
	EXPECT_STREQ(last.serial_number, "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf");
}

TEST_F(NodeInfoTest, DevicesAfterTheInfoAndTheRotation)
{
	publisher.handleNodeInfoRetrieved(21, info("org.example.esc"));
	EXPECT_EQ(published(), 0u);
	publisher.registerDeviceCapability(21, 3, Cap::ESC);   // takes the node's record
	EXPECT_EQ(published(), 1u);
	EXPECT_EQ(last.device_id, 3u);
	EXPECT_EQ(publisher.size(), 1u);
	publisher.registerDeviceCapability(21, 9, Cap::MAGNETOMETER);   // copies the info from the ESC's
	EXPECT_EQ(published(), 0u);
	ASSERT_EQ(publisher.size(), 2u);
	EXPECT_TRUE(publisher.record(1).has_node_info);
	publisher.registerDeviceCapability(22, 0, Cap::ESC);   // another node, no info yet

	// one record a second, those with info and a device in turn
	publisher.update(2000000);
	EXPECT_EQ(published(), 1u);
	EXPECT_EQ(last.device_id, 3u);
	publisher.update(2500000);
	EXPECT_EQ(published(), 0u);
	publisher.update(3000000);
	EXPECT_EQ(published(), 1u);
	EXPECT_EQ(last.device_id, 9u);
	publisher.update(4000000);
	EXPECT_EQ(published(), 1u);
	EXPECT_EQ(last.device_id, 3u);
}
