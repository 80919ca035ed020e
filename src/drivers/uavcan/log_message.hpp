#pragma once
// Log messages of the remote nodes on the console under "uavcan:<node id>:<source>".

#include "kit/node.h"

class UavcanLogMessage
{
public:
	static constexpr unsigned MaxTextLen = 80;

	explicit UavcanLogMessage(uavcan::Node &node) : _node(node) {}

	// 0, or the subscription's negative errno.
	int init();

	// Writes one message to the console log (the text as plain text).
	static void log(uint8_t node_id, const char *source, uint8_t level, const char *text);

private:
	static void on_message(const uavcan::ReceivedTransfer &t, void *ctx);

	uavcan::Node &_node;
	bool _initialized{false};
};
