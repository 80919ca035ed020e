// The node's start-up: a step of its set-up that fails keeps it out of OPERATIONAL (and off the
// bus) and is tried again; once set up it runs OPERATIONAL.
#include <gtest/gtest.h>

#include "uavcan_main.hpp"

#include <kav_os/kav_os.h>
#include <lib/parameters/test_support/param_test_helpers.h>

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
