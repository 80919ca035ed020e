#pragma once
// Shared pieces of the stream classes: the name and id boilerplate and the frame size of a message.

#include "../mavlink_main.h"
#include "../mavlink_stream.h"

#include <mavlink_messages.h>

#include <new>

// Bytes one message of type T takes on the wire, as the streams count it.
template<typename T>
constexpr unsigned frame_size() { return T::MAX_LEN + 12u; }

#define KAV_STREAM_NAME_ID(cls, stream_name, msg_id) \
	static constexpr const char *NAME = stream_name; \
	static constexpr uint16_t ID = msg_id; \
	const char *get_name() const override { return NAME; } \
	uint16_t get_id() override { return ID; } \
	explicit cls(Mavlink *mavlink) : MavlinkStream(mavlink) {}
