#pragma once
// PING, and COMMAND_LONG for commands this vehicle sends to other components.

#include "stream_base.h"

#include "../mavlink_command_sender.h"

#include <kav_platform_common/log.h>
#include <vidi/Subscription.hpp>
#include <vidi/topics/vehicle_command.h>

class StreamPing : public MavlinkStream
{
public:
	KAV_STREAM_NAME_ID(StreamPing, "PING", mav::ping_s::MSG_ID)
	bool const_rate() override { return true; }
	unsigned get_size() override { return frame_size<mav::ping_s>(); }
	bool size_follows_advertisement() const override { return true; }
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

// Commands this vehicle sends to other components: handed to the shared command sender, which sends
// and repeats them.
class StreamCommandLong : public MavlinkStream
{
public:
	KAV_STREAM_NAME_ID(StreamCommandLong, "COMMAND_LONG", mav::command_long_s::MSG_ID)
	unsigned get_size() override { return 0; }
	bool size_follows_advertisement() const override { return true; }
	static MavlinkStream *new_instance(Mavlink *mavlink) { return new (std::nothrow) StreamCommandLong(mavlink); }

	// Whether a command goes to the command sender: not from a link, a MAVLink number, and not this
	// component's command to itself.
	static bool for_other_component(const vehicle_command_s &cmd)
	{
		const bool to_self = cmd.target_system == mavlink_system.sysid && cmd.target_component == mavlink_system.compid
				     && cmd.source_system == mavlink_system.sysid && cmd.source_component == mavlink_system.compid;
		return !cmd.from_external && cmd.command <= 65536 && !to_self;
	}

private:
	vIDI::Subscription _cmd_sub{ORB_ID(vehicle_command)};

	bool send() override
	{
		MavlinkCommandSender *sender = MavlinkCommandSender::instance();
		vehicle_command_s cmd;
		bool handed = false;

		for (int i = 0; i < 8 && _mavlink->get_free_tx_buf() > 44 && _cmd_sub.updated(); ++i) {
			const uint32_t before = _cmd_sub.get_last_generation();

			if (!_cmd_sub.update(&cmd)) {
				break;
			}

			if (_cmd_sub.get_last_generation() != before + 1) {
				KAV_ERR("COMMAND_LONG vehicle_command lost, generation %d -> %d", int(before),
					int(_cmd_sub.get_last_generation()));
			}

			if (sender != nullptr && for_other_component(cmd)) {
				sender->handle_vehicle_command(cmd, *_mavlink);
				handed = true;
			}
		}

		if (sender != nullptr) {
			sender->check_timeout(*_mavlink);
		}

		return handed;
	}
};
