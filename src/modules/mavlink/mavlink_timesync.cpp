/*
 * Keeps time in step with the other end of the link, through handle_message, which sorts messages
 * by id. A TIMESYNC with tc1 of 0 is a request and is answered at once; a positive tc1 is the
 * answer to one and goes to _timesync, from which sync_stamp converts stamps. SYSTEM_TIME is
 * separate and can move the real-time clock, but only forward.
 */
#include "mavlink_timesync.h"

#include "mavlink_main.h"

#include <kav_os/time.h>
#include <kav_platform_common/log.h>

void MavlinkTimesync::handle_message(const mav::message_s &msg)
{
	if (msg.msgid == mav::timesync_s::MSG_ID) {
		mav::timesync_s tsync;
		mav::decode(msg, tsync);
		const uint64_t now = hrt_absolute_time();

		if (tsync.tc1 == 0) {
			mav::timesync_s reply{};
			// TIMESYNC counts in nanoseconds, the local clock in microseconds. ts1 goes back
			// unchanged so that the requester can measure the round trip.
			reply.tc1 = int64_t(now) * 1000;
			reply.ts1 = tsync.ts1;
			reply.target_system = msg.sysid;
			reply.target_component = msg.compid;
			_mavlink->send(reply);

		} else if (tsync.tc1 > 0) {
			// A negative tc1 matches neither branch and is dropped.
			_timesync.update(now, tsync.tc1, tsync.ts1);
		}

	} else if (msg.msgid == mav::system_time_s::MSG_ID) {
		mav::system_time_s time;
		mav::decode(msg, time);
		timespec tv{};
		kav_clock_gettime(KAV_CLOCK_REALTIME, &tv);
		const uint64_t remote_s = time.time_unix_usec / 1000000;

		// only a plausible date more than a minute ahead moves the image's clock
		if (remote_s > 1234567890ull && int64_t(remote_s) > int64_t(tv.tv_sec) + 60) {
			KAV_INFO("Setting system clock from SYSTEM_TIME sent by %d/%d", msg.sysid, msg.compid);
			timespec set{};
			set.tv_sec = time_t(remote_s);
			// The microseconds left over from the whole seconds, as nanoseconds; the result stays
			// below 1e9, as a timespec requires.
			set.tv_nsec = long(time.time_unix_usec % 1000000) * 1000;

			if (kav_clock_settime(KAV_CLOCK_REALTIME, &set) != 0) {
				KAV_ERR("[timesync] Failed setting realtime clock");
			}
		}
	}
}
