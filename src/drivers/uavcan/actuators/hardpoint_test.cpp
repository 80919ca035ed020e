// The gripper command: taken only when addressed to this vehicle and in range, acknowledged, sent at
// once and then every second.
#include <gtest/gtest.h>

#include "hardpoint.hpp"

#include "../kit/data_types.h"
#include "../kit/test_can_driver.h"

#include <bus_reset_test.h>
#include <lib/parameters/test_support/param_test_helpers.h>

#include <math.h>

namespace
{

// Runs the hardpoint controller on a simulated bus with times passed in by hand, publishing
// commands on one topic and reading the answers from another and the frames from the test driver.
// BusReset clears the topics in its constructor and, as the fixture's first member, does so before
// the publications and subscriptions after it are built. A reset in SetUp() would come too late
// for that, since members are constructed first.
struct BusReset {
	BusReset() { vidi_test::reset_bus(); }
};

class HardpointTest : public ::testing::Test
{
protected:
	static void SetUpTestSuite() { param_test::start(); }

	void SetUp() override
	{
		node.setNodeId(1);
		ASSERT_EQ(hardpoint.init(), 0);
	}

	void TearDown() override { param_test::reset_store(); }

	// Only publishes; the controller takes the command at its next due update(). The source IDs
	// 255 and 190 must come back as the target of the answer.
	void command(uint8_t target, float p1, float p2)
	{
		vehicle_command_s cmd{};
		cmd.timestamp = hrt_absolute_time();
		cmd.command = UavcanHardpointController::CmdGripper;
		cmd.param1 = p1;
		cmd.param2 = p2;
		cmd.target_system = target;
		cmd.source_system = 255;
		cmd.source_component = 190;
		cmd_pub.publish(cmd);
	}

	// the (hardpoint, command) pairs broadcast so far
	std::vector<std::pair<int, int>> sent() const
	{
		std::vector<std::pair<int, int>> out;

		for (const uavcan::CanFrame &f : driver.ifaces[0].sent) {
			// Bits 8 to 23 of the CAN ID hold the message type. A length of 4 is the 3-byte
			// payload plus the tail byte, with the command value little endian in bytes 1 and 2.
			if (((f.id >> 8) & 0xffff) == uavcan::dt::HardpointCommand && f.dlc == 4) {
				out.emplace_back(f.data[0], f.data[1] | (f.data[2] << 8));
			}
		}

		return out;
	}

	BusReset bus_reset;
	uavcan_test::TestClock clock;
	uavcan_test::TestDriver driver{clock};
	uavcan::Node node{driver, clock};
	UavcanHardpointController hardpoint{node};
	vIDI::Publication<vehicle_command_s> cmd_pub{ORB_ID(vehicle_command)};
	vIDI::Subscription ack_sub{ORB_ID(vehicle_command_ack)};
};

} // namespace

TEST_F(HardpointTest, GripperCommandIsSentAtOnceAndEverySecond)
{
	// The first update broadcasts even though nothing was commanded yet, hence the pair of zeros.
	hardpoint.update(1000000);
	EXPECT_EQ(sent(), (std::vector<std::pair<int, int>> {{0, 0}}));
	command(0, 2.f, 1.f);
	hardpoint.update(1100000);
	vehicle_command_ack_s ack;
	ASSERT_TRUE(ack_sub.update(&ack));
	EXPECT_EQ(ack.result, vehicle_command_ack_s::VEHICLE_CMD_RESULT_ACCEPTED);
	EXPECT_EQ(ack.command, 211u);
	EXPECT_EQ(ack.target_system, 255);
	EXPECT_EQ(ack.target_component, 190);
	// Nothing goes out at 1.2 s, because the send at 1.1 s moved the next one to 2.1 s.
	hardpoint.update(1200000);
	hardpoint.update(2100000);
	EXPECT_EQ(sent(), (std::vector<std::pair<int, int>> {{0, 0}, {2, 1}, {2, 1}}));
	EXPECT_EQ((driver.ifaces[0].sent.back().id >> 24) & 0x1f, 24u);
}

TEST_F(HardpointTest, OtherVehiclesAndOutOfRangeCommandsAreNotTaken)
{
	ASSERT_EQ(param_test::set_int("MAV_SYS_ID", 3), 0);
	// The accepted case has to stay last: the cases before it expect the stored values still to be
	// 0.
	const struct {
		uint8_t target;
		float p1, p2;
		bool acked;
		uint8_t result;
	} cases[] = {
		{7, 1.f, 1.f, false, 0},   // another vehicle's: not ours to answer
		{3, 256.f, 1.f, true, vehicle_command_ack_s::VEHICLE_CMD_RESULT_DENIED},
		{3, -1.f, 1.f, true, vehicle_command_ack_s::VEHICLE_CMD_RESULT_DENIED},
		{0, 1.f, 65536.f, true, vehicle_command_ack_s::VEHICLE_CMD_RESULT_DENIED},
		{3, NAN, 1.f, true, vehicle_command_ack_s::VEHICLE_CMD_RESULT_DENIED},
		{3, 1.f, INFINITY, true, vehicle_command_ack_s::VEHICLE_CMD_RESULT_DENIED},
		{3, 255.f, 65535.f, true, vehicle_command_ack_s::VEHICLE_CMD_RESULT_ACCEPTED},
	};
	hrt_abstime t = 1000000;

	for (const auto &c : cases) {
		command(c.target, c.p1, c.p2);
		// A step shorter than the 100 ms update interval would leave the command unread and the
		// answer missing.
		hardpoint.update(t += 100000);
		vehicle_command_ack_s ack;
		EXPECT_EQ(ack_sub.update(&ack), c.acked) << int(c.target) << " " << c.p1 << " " << c.p2;

		if (c.acked) {
			EXPECT_EQ(ack.result, c.result) << c.p1 << " " << c.p2;
		}

		if (c.result != vehicle_command_ack_s::VEHICLE_CMD_RESULT_ACCEPTED || !c.acked) {
			EXPECT_EQ(hardpoint.hardpoint_id(), 0);
			EXPECT_EQ(hardpoint.command(), 0);
		}
	}

	// The highest values allowed are stored unchanged.
	EXPECT_EQ(hardpoint.hardpoint_id(), 255);
	EXPECT_EQ(hardpoint.command(), 65535);
}
