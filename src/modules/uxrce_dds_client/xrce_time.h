#pragma once

#include <cstddef>
#include <cstdint>

#include "XrceSession.h"

namespace uxrce_dds
{

// The agent's answer to a TIMESTAMP: its own send and receive times and the client's
// send time it echoes, all in nanoseconds.
struct TimestampReply {
	int64_t transmit_ns;
	int64_t receive_ns;
	int64_t originate_ns;
};

// The TIMESTAMP payload (Time_t: int32 seconds, uint32 nanoseconds, little-endian) for the
// client's time now_ns into out (8 bytes): its length, or -ENOSPC.
int build_timestamp(int64_t now_ns, uint8_t *out, size_t size);

// A TIMESTAMP_REPLY submessage into reply: 0, or -EINVAL when it is none or too short.
int parse_timestamp_reply(const SubmessageView &sub, TimestampReply &reply);

} // namespace uxrce_dds
