#pragma once
// TIMESYNC in both directions and SYSTEM_TIME for the real-time clock.

#include <mavlink_channel.h>

#include <lib/timesync/timesync.h>

class Mavlink;

class MavlinkTimesync
{
public:
	explicit MavlinkTimesync(Mavlink *mavlink) : _mavlink(mavlink), _timesync(timesync_status_s::SOURCE_PROTOCOL_MAVLINK) {}

	void handle_message(const mav::message_s &msg);
	uint64_t sync_stamp(uint64_t usec) const { return _timesync.sync_stamp(usec); }

private:
	Mavlink *const _mavlink;
	Timesync _timesync;
};
