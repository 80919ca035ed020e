// Remote log messages: under "uavcan:<node>:<source>", levels mapped, the text cut to 80 characters
// and never taken as a format.
#include <gtest/gtest.h>

#include "log_message.hpp"

#include "kit/data_types.h"
#include "kit/test_can_driver.h"

#include <lib/parameters/test_support/param_test_helpers.h>

#include <string.h>
#include <string>

namespace
{

// Sends one log message from node 42 through the whole receive path and returns what the console
// printed. The message is encoded, split into frames and queued on the first test interface, and a
// single spinOnce() then reassembles, decodes and logs it. A positive frames_out holds back that
// many frames from the end, which leaves the transfer incomplete.
std::string received(uint8_t level, const char *source, const char *text, int frames_out = 0)
{
	uavcan_test::TestClock clock;
	uavcan_test::TestDriver driver{clock};
	uavcan::Node node{driver, clock};
	node.setNodeId(1);
	UavcanLogMessage logger(node);
	EXPECT_EQ(logger.init(), 0);
	uavcan::LogMessage m;
	m.level = level;
	snprintf(m.source, sizeof(m.source), "%s", source);
	snprintf(m.text, sizeof(m.text), "%s", text);
	uint8_t buf[130];
	const int n = uavcan::encode(m, buf, sizeof(buf));
	uavcan::TransferHeader h;
	h.data_type_id = uavcan::dt::LogMessage;
	h.source = 42;
	uavcan::CanFrame frames[24];
	// The signature must be the one registered for the type, or the receiver's CRC check would
	// fail.
	const int count = uavcan::encodeTransfer(h, uavcan::findDataType(uavcan::TransferKind::Message, uavcan::dt::LogMessage)->signature,
			  buf, size_t(n), frames, 24);

	for (int i = 0; i < count - frames_out; i++) {
		driver.ifaces[0].rx.push_back(frames[i]);
	}

	return param_test::capture([&] { node.spinOnce(); });
}

} // namespace

TEST(UavcanLogMessage, MessagesOfRemoteNodesOnTheConsole)
{
	param_test::start();
	const struct {
		uint8_t level;
		const char *line;
	} levels[] = {{1, "INFO  [uavcan:42:esc] hot %s %d 100%\n"}, {2, "WARN  [uavcan:42:esc] hot %s %d 100%\n"},
		{3, "ERROR [uavcan:42:esc] hot %s %d 100%\n"}, {6, "INFO  [uavcan:42:esc] hot %s %d 100%\n"}};

	for (const auto &l : levels) {
		EXPECT_EQ(received(l.level, "esc", "hot %s %d 100%"), l.line) << int(l.level);
	}

	const std::string text(90, 'x');
	EXPECT_EQ(received(1, "gnss", text.c_str()), "INFO  [uavcan:42:gnss] " + std::string(80, 'x') + "\n");
	// a transfer cut short is no message
	EXPECT_EQ(received(1, "gnss", text.c_str(), 1), "");
}
