/*
 * Two streams that keep no data of their own: each gives the base class its name, message id and
 * frame size, and leaves the sending to the Mavlink instance it was created with.
 */
#pragma once
// AUTOPILOT_VERSION and PROTOCOL_VERSION, sent on request and once at link start.

#include "stream_base.h"

class StreamAutopilotVersion : public MavlinkStream
{
public:
	KAV_STREAM_NAME_ID(StreamAutopilotVersion, "AUTOPILOT_VERSION", mav::autopilot_version_s::MSG_ID)
	unsigned get_size() override { return frame_size<mav::autopilot_version_s>(); }
	bool size_follows_advertisement() const override { return true; }
	static MavlinkStream *new_instance(Mavlink *mavlink) { return new (std::nothrow) StreamAutopilotVersion(mavlink); }

private:
	bool send() override { return _mavlink->send_autopilot_capabilities(); }
};

class StreamProtocolVersion : public MavlinkStream
{
public:
	KAV_STREAM_NAME_ID(StreamProtocolVersion, "PROTOCOL_VERSION", mav::protocol_version_s::MSG_ID)
	unsigned get_size() override { return frame_size<mav::protocol_version_s>(); }
	bool size_follows_advertisement() const override { return true; }
	static MavlinkStream *new_instance(Mavlink *mavlink) { return new (std::nothrow) StreamProtocolVersion(mavlink); }

private:
	bool send() override
	{
		// Counts as sent whatever the call does, while the stream above hands on the result it
		// gets.
		_mavlink->send_protocol_version();
		return true;
	}
};
