/*
 * Converts between 64-bit nanosecond times and the seconds and nanoseconds pairs of the timestamp
 * submessages. Both directions go through a CdrBuffer, whose ok() is tested once after the last
 * field.
 */
#include "xrce_time.h"

#include <cerrno>

#include <dds_cdr/CdrBuffer.h>

namespace uxrce_dds
{

namespace
{

constexpr int64_t NS_PER_S = 1000000000;
constexpr uint8_t FLAG_LITTLE_ENDIAN = 0x01;

int64_t get_time(dds_cdr::CdrBuffer &b)
{
	const int32_t seconds = b.get<int32_t>();
	const uint32_t nanoseconds = b.get<uint32_t>();
	return int64_t(seconds) * NS_PER_S + nanoseconds;
}

} // namespace

int build_timestamp(int64_t now_ns, uint8_t *out, size_t size)
{
	dds_cdr::CdrBuffer b(out, size);
	b.put(int32_t(now_ns / NS_PER_S));
	b.put(uint32_t(now_ns % NS_PER_S));
	return b.ok() ? int(b.position()) : -ENOSPC;
}

int parse_timestamp_reply(const SubmessageView &sub, TimestampReply &reply)
{
	// only little-endian replies: this client asks in little-endian
	if (sub.id != Submessage::TimestampReply || !(sub.flags & FLAG_LITTLE_ENDIAN)) {
		return -EINVAL;
	}

	dds_cdr::CdrBuffer b(const_cast<uint8_t *>(sub.payload), sub.length);
	// Braces evaluate their elements left to right, so the three reads follow the wire order:
	// transmit, receive, originate.
	const TimestampReply r{get_time(b), get_time(b), get_time(b)};

	if (!b.ok()) {
		return -EINVAL;
	}

	// Assigned after the length check, so a failed parse leaves the caller's reply unchanged.
	reply = r;
	return 0;
}

} // namespace uxrce_dds
