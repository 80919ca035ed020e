#pragma once
// TIMESYNC in both directions and SYSTEM_TIME for the real-time clock.

#include <mavlink_channel.h>

#include <lib/timesync/timesync.h>
#include <vidi/Publication.hpp>
#include <vidi/topics/timesync_status.h>

class Mavlink;

class MavlinkTimesync
{
public:
	explicit MavlinkTimesync(Mavlink *mavlink) : _mavlink(mavlink), _timesync(TimesyncStatus::SOURCE_PROTOCOL_MAVLINK) {}

	void handle_message(const mav::message_s &msg);
	uint64_t sync_stamp(uint64_t usec) const { return _timesync.sync_stamp(usec); }

private:
	void publish_status();

	Mavlink *const _mavlink;
	Timesync _timesync;
	uint32_t _published_count{0};
	vIDI::Publication<timesync_status_s> _timesync_status_pub{ORB_ID(timesync_status)};
};
