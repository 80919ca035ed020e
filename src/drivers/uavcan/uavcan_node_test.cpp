// The node's start-up: a step of its set-up that fails keeps it out of OPERATIONAL (and off the
// bus) and is tried again; once set up it runs OPERATIONAL.
#include <gtest/gtest.h>

#include "uavcan_main.hpp"

#include <kav_os/kav_os.h>
#include <drivers/drv_hrt.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <vidi/Publication.hpp>

#include <errno.h>
#include <stdio.h>
#include <string>

extern "C" int uavcan_main(int argc, char *argv[]);

namespace
{

int run(const char *verb)
{
	char name[] = "uavcan";
	char word[16];
	snprintf(word, sizeof(word), "%s", verb);
	char *argv[] {name, word, nullptr};
	return uavcan_main(2, argv);
}

void ignore(const uavcan::ReceivedTransfer &, void *) {}

} // namespace

TEST(UavcanNodeTest, FailedInitKeepsTheNodeOutOfOperationalAndIsRetried)
{
	param_test::start();
	param_control_autosave(false);
	ASSERT_EQ(run("start"), 0);
	UavcanNode *inst = UavcanNode::instance();
	ASSERT_NE(inst, nullptr);

	// every subscription slot taken before the first cycle: the node-info step cannot subscribe
	while (inst->node().subscribe(uavcan::TransferKind::Message, uavcan::dt::EscRawCommand, ignore, nullptr) == 0) {}

	kav_usleep(2500000);   // tried at 0, 1 and 2 s
	EXPECT_EQ(inst->initResult(), -ENOSPC);
	EXPECT_FALSE(inst->node().isStarted());
	EXPECT_EQ(inst->node().transferStats().tx, 0u);
	const std::string status = param_test::capture([] { run("status"); });
	EXPECT_NE(status.find("\tNode mode:         INIT (init failed -28, 3 attempts, retrying)\n"), std::string::npos) << status;
	EXPECT_EQ(run("stop"), 0);
	EXPECT_EQ(UavcanNode::instance(), nullptr);

	// a new instance sets up and runs
	ASSERT_EQ(run("start"), 0);
	kav_usleep(1100000);
	ASSERT_NE(UavcanNode::instance(), nullptr);
	EXPECT_TRUE(UavcanNode::instance()->node().isStarted());
	EXPECT_EQ(UavcanNode::instance()->node().getMode(), uavcan::NodeStatus::ModeOperational);
	EXPECT_EQ(run("stop"), 0);
}

// The storage command 245: acted on only while disarmed, and acknowledged by the node only when a save
// or erase began; with no remote node there is nothing to save, so the flight controller's own storage
// answers alone.
TEST(UavcanNodeTest, StorageCommandAcksOnlyWhatItDoes)
{
	param_test::start();
	param_control_autosave(false);
	ASSERT_EQ(run("start"), 0);
	kav_usleep(100000);
	vIDI::Publication<vehicle_command_s> cmd_pub{ORB_ID(vehicle_command)};
	vIDI::Publication<actuator_armed_s> armed_pub{ORB_ID(actuator_armed)};
	vIDI::Subscription acks{ORB_ID(vehicle_command_ack)};
	vehicle_command_ack_s ack{};

	while (acks.update(&ack)) {}

	const auto send = [&](float param1) {
		vehicle_command_s cmd{};
		cmd.timestamp = hrt_absolute_time();
		cmd.command = UavcanNode::StorageCommand;
		cmd.param1 = param1;
		cmd.source_system = 255;
		cmd.source_component = 190;
		cmd_pub.publish(cmd);
		kav_usleep(100000);
	};

	actuator_armed_s armed{};
	armed_pub.publish(armed);
	send(1.f);
	send(2.f);
	EXPECT_FALSE(acks.update(&ack)) << "nothing was saved or erased";

	armed.armed = true;
	armed_pub.publish(armed);
	send(1.f);
	ASSERT_TRUE(acks.update(&ack));
	EXPECT_EQ(ack.command, UavcanNode::StorageCommand);
	EXPECT_EQ(ack.result, vehicle_command_ack_s::VEHICLE_CMD_RESULT_TEMPORARILY_REJECTED);
	EXPECT_EQ(ack.target_system, 255);
	EXPECT_EQ(ack.target_component, 190);
	EXPECT_FALSE(acks.update(&ack));
	EXPECT_EQ(run("stop"), 0);
}
