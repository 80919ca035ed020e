#pragma once
// PING, and COMMAND_LONG for commands this vehicle sends to other components.

#include "stream_base.h"

#include <kav_platform_common/log.h>
#include <vidi/Subscription.hpp>
#include <vidi/topics/vehicle_command.h>

class StreamPing : public MavlinkStream
{
public:
	KAV_STREAM_NAME_ID(StreamPing, "PING", mav::ping_s::MSG_ID)
	bool const_rate() override { return true; }
	unsigned get_size() override { return frame_size<mav::ping_s>(); }
	static MavlinkStream *new_instance(Mavlink *mavlink) { return new (std::nothrow) StreamPing(mavlink); }

private:
	uint32_t _sequence{0};

	bool send() override
	{
		mav::ping_s msg{};
		msg.time_usec = hrt_absolute_time();
		msg.seq = _sequence++;
		_mavlink->send(msg);
		return true;
	}
};

// The command sender that retries these commands is not in this image: the stream takes the records
// off the queue so that it never falls behind, and passes none on.
class StreamCommandLong : public MavlinkStream
{
public:
	KAV_STREAM_NAME_ID(StreamCommandLong, "COMMAND_LONG", mav::command_long_s::MSG_ID)
	unsigned get_size() override { return 0; }
	static MavlinkStream *new_instance(Mavlink *mavlink) { return new (std::nothrow) StreamCommandLong(mavlink); }

private:
	vIDI::Subscription _cmd_sub{ORB_ID(vehicle_command)};

	bool send() override
	{
		vehicle_command_s cmd;

		for (int i = 0; i < 8 && _mavlink->get_free_tx_buf() > 44 && _cmd_sub.updated(); ++i) {
			const uint32_t before = _cmd_sub.get_last_generation();

			if (!_cmd_sub.update(&cmd)) {
				break;
			}

			if (_cmd_sub.get_last_generation() != before + 1) {
				KAV_ERR("COMMAND_LONG vehicle_command lost, generation %d -> %d", int(before),
					int(_cmd_sub.get_last_generation()));
			}
		}

		return false;
	}
};
