// Remote log messages (see log_message.hpp).

#include "log_message.hpp"

#include "kit/data_types.h"

#include <kav_platform_common/log.h>

#include <stdio.h>

// Subscribes once to the remote nodes' log messages; on_message decodes a transfer and hands its
// fields to log(), which needs no instance and writes the console line.
int UavcanLogMessage::init()
{
	if (_initialized) {
		return 0;
	}

	const int ret = _node.subscribe(uavcan::TransferKind::Message, uavcan::dt::LogMessage, on_message, this);

	if (ret < 0) {
		KAV_ERR("LogMessage sub failed %i", ret);
		return ret;
	}

	_initialized = true;
	return 0;
}

void UavcanLogMessage::log(uint8_t node_id, const char *source, uint8_t level, const char *text)
{
	char name[48];
	snprintf(name, sizeof(name), "uavcan:%d:%s", int(node_id), source);
	char cut[MaxTextLen + 1];
	snprintf(cut, sizeof(cut), "%.*s", int(MaxTextLen), text);
	// DEBUG, INFO, WARNING and ERROR as they are; anything else as INFO
	const int console_level = level <= 3 ? int(level) : _KAV_LOG_LEVEL_INFO;
	// The text goes in as an argument, so a "%s" sent by a node is printed as it is.
	kav_log_modulename(console_level, name, "%s", cut);
}

void UavcanLogMessage::on_message(const uavcan::ReceivedTransfer &t, void *)
{
	uavcan::LogMessage m;

	if (uavcan::decode(t.transfer.payload, t.transfer.len, m) == 0) {
		const uint8_t src = t.transfer.header.source;
		// Source 0 is an anonymous sender on DroneCAN and is shown as node 255.
		log(src != 0 ? src : 255, m.source, m.level, m.text);
	}
}
