// The shared sender of commands to other components, with retransmission per link.

#include "mavlink_command_sender.h"
#include "mavlink_main.h"

#include <kav_platform_common/log.h>

#include <cerrno>
#include <new>

// The pointer is set once and kept: after a failed allocation every later call logs again and
// returns null without another attempt, so a caller has to test the result.
MavlinkCommandSender *MavlinkCommandSender::instance()
{
	// the first link creates it before any other link can run
	static MavlinkCommandSender *sender = new (std::nothrow) MavlinkCommandSender();

	if (sender == nullptr) {
		KAV_ERR("MavlinkCommandSender alloc failed");
	}

	return sender;
}

MavlinkCommandSender::MavlinkCommandSender()
{
	// Starts at 1, so the semaphore works as a mutex that cannot be nested: a thread that takes it
	// twice blocks itself. link.send() runs with it held and must not call back into this sender.
	kav_sem_init(&_lock, 0, 1);
}

void MavlinkCommandSender::lock()
{
	while (kav_sem_wait(&_lock) != 0) {
		// interrupted: try again
	}
}

mav::command_long_s MavlinkCommandSender::command_long(const vehicle_command_s &command)
{
	mav::command_long_s msg{};
	msg.target_system = command.target_system;
	msg.target_component = command.target_component;
	msg.command = uint16_t(command.command);
	msg.confirmation = command.confirmation;
	msg.param1 = command.param1;
	msg.param2 = command.param2;
	msg.param3 = command.param3;
	msg.param4 = command.param4;
	msg.param5 = float(command.param5);
	msg.param6 = float(command.param6);
	msg.param7 = command.param7;
	return msg;
}

void MavlinkCommandSender::handle_vehicle_command(const vehicle_command_s &command, Mavlink &link)
{
	const int channel = link.get_channel();

	if (command.command > 65536 || command.source_component >= 1000 || channel < 0 || channel >= int(MAX_CHANNELS)) {
		return;
	}

	lock();

	if (_debug_enabled) {
		KAV_INFO("%s new command: %lu (channel: %d)", "cmd sender", (unsigned long)command.command, channel);
	}

	const mav::command_long_s msg = command_long(command);
	// Sent before the search for a twin, so a link that brings an already stored command still
	// transmits it itself.
	link.send(msg);

	for (slot_s &s : _slots) {
		// the same command handed over by another link
		if (s.timestamp != 0 && s.item.timestamp_us == command.timestamp && s.item.command.command == msg.command
		    && s.item.command.target_system == msg.target_system
		    && s.item.command.target_component == msg.target_component) {
			// Count 0 makes this link take part in the retries; the slot keeps its send time and
			// the other links' counts.
			s.item.num_sent_per_channel[channel] = 0;
			unlock();
			return;
		}
	}

	slot_s *slot = &_slots[0];

	for (slot_s &s : _slots) {
		if (s.timestamp == 0) {
			slot = &s;
			break;
		}

		if (s.timestamp < slot->timestamp) {
			slot = &s;   // all used: the oldest is replaced
		}
	}

	const hrt_abstime now = hrt_absolute_time();
	slot->timestamp = now;
	slot->item.command = msg;
	slot->item.timestamp_us = command.timestamp;
	slot->item.last_time_sent_us = now;

	// The slot may still hold the counts of a replaced command, and an old -2 would pass for an
	// acknowledgement of the new one.
	for (int8_t &n : slot->item.num_sent_per_channel) {
		n = -1;
	}

	slot->item.num_sent_per_channel[channel] = 0;
	unlock();
}

bool MavlinkCommandSender::has_free_slot()
{
	lock();
	bool free = false;

	for (const slot_s &s : _slots) {
		free |= s.timestamp == 0;
	}

	// The answer is a snapshot: another link can fill the slot once the lock is released.
	unlock();
	return free;
}

void MavlinkCommandSender::handle_mavlink_command_ack(const mav::command_ack_s &ack, uint8_t from_sysid,
		uint8_t from_compid, int channel)
{
	if (channel < 0 || channel >= int(MAX_CHANNELS)) {
		return;
	}

	lock();

	if (_debug_enabled) {
		KAV_INFO("%s handling result %u for command %u (from %u:%u)", "cmd sender", unsigned(ack.result),
			 unsigned(ack.command), unsigned(from_sysid), unsigned(from_compid));
	}

	for (slot_s &s : _slots) {
		command_item_s &item = s.item;

		if (s.timestamp != 0 && item.command.command == ack.command
		    && (item.command.target_system == 0 || item.command.target_system == from_sysid)
		    && (item.command.target_component == 0 || item.command.target_component == from_compid)
		    && item.num_sent_per_channel[channel] != -1) {
			// The slot is not freed here; check_timeout does that once TIMEOUT_US has passed since
			// last_time_sent_us. The result is not looked at, so a refusal ends the retries as
			// well. A target of 0 matches any sender, but the answer counts only on a link that
			// carries the command.
			item.num_sent_per_channel[channel] = -2;
			break;
		}
	}

	unlock();
}

void MavlinkCommandSender::check_timeout(Mavlink &link)
{
	const int channel = link.get_channel();

	if (channel < 0 || channel >= int(MAX_CHANNELS)) {
		return;
	}

	lock();
	hrt_abstime now = 0;   // read at the first pending command

	for (slot_s &s : _slots) {
		command_item_s &item = s.item;

		if (s.timestamp == 0) {
			continue;
		}

		if (now == 0) {
			now = hrt_absolute_time();
		}

		if (now < item.last_time_sent_us + TIMEOUT_US) {
			continue;
		}

		// Start values that -1 does not change. Counts of 1, 0 and -1 give max 1 and min 0, so the
		// second link sends next and the first one waits for it.
		int max_sent = 0, min_sent = 127;
		bool acked = false;

		for (int8_t n : item.num_sent_per_channel) {
			acked |= n == -2;

			if (n > max_sent) {
				max_sent = n;
			}

			if (n >= 0 && n < min_sent) {
				min_sent = n;
			}
		}

		if (acked) {
			s.timestamp = 0;
			continue;
		}

		int8_t &own = item.num_sent_per_channel[channel];

		if (own < max_sent) {
			// this link catches up with the others
			if (own != -1) {
				++own;
				item.command.confirmation = uint8_t(own);
				link.send(item.command);

				if (_debug_enabled) {
					KAV_INFO("%s command %u sent (not first, retries: %u/%i, channel: %d)", "cmd sender",
						 unsigned(item.command.command), unsigned(own), RETRIES, channel);
				}
			}

		} else if (own == max_sent && own == min_sent) {
			// All carrying links are level. With one link the command goes out at counts 0, 1, 2
			// and 3, at least 500 ms apart, and the next check after that drops it.
			if (min_sent >= RETRIES) {
				if (_debug_enabled) {
					KAV_INFO("%s command %u dropped", "cmd sender", unsigned(item.command.command));
				}

				s.timestamp = 0;

			} else {
				++own;
				item.command.confirmation = uint8_t(own);
				link.send(item.command);
				// Only the link that opens a round moves the time; one that catches up leaves it,
				// so the next round can open as soon as the counts are level.
				item.last_time_sent_us = now;

				if (_debug_enabled) {
					KAV_INFO("%s command %u sent (first, retries: %d/%d, channel: %d)", "cmd sender",
						 unsigned(item.command.command), int(own), RETRIES, channel);
				}
			}
		}
	}

	unlock();
}
