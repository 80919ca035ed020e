#pragma once
// Commands this vehicle sends to other MAVLink components: one sender shared by all links sends each
// command as COMMAND_LONG on every link that carries it and repeats it until it is acknowledged or its
// retries are used up.

#include <mavlink_messages.h>

#include <drivers/drv_hrt.h>
#include <kav_os/sem.h>
#include <vidi/topics/vehicle_command.h>

#include <cstdint>

class Mavlink;

class MavlinkCommandSender
{
public:
	static constexpr int RETRIES = 3;
	static constexpr hrt_abstime TIMEOUT_US = 500000;
	static constexpr unsigned MAX_CHANNELS = 6;
	static constexpr unsigned SLOTS = 3;

	// The shared sender, created on first use; null when it cannot be allocated.
	static MavlinkCommandSender *instance();

	// From a link's COMMAND_LONG stream: a new command for another component, sent at once on that link.
	void handle_vehicle_command(const vehicle_command_s &command, Mavlink &link);
	// Whether a new command would take a free slot rather than replace the oldest one.
	bool has_free_slot();
	// From a link's COMMAND_LONG stream on each run: retransmissions and drops.
	void check_timeout(Mavlink &link);
	// From a link's receiver.
	void handle_mavlink_command_ack(const mav::command_ack_s &ack, uint8_t from_sysid, uint8_t from_compid,
					int channel);

	// The command number of a slot, 0 when free (tests).
	uint16_t slot_command(unsigned slot) const { return _slots[slot].timestamp ? _slots[slot].item.command.command : 0; }

	// Builds the COMMAND_LONG of a record.
	static mav::command_long_s command_long(const vehicle_command_s &command);

private:
	MavlinkCommandSender();
	void lock();
	void unlock() { kav_sem_post(&_lock); }

	struct command_item_s {
		mav::command_long_s command;
		hrt_abstime timestamp_us;   // the vehicle_command's time stamp: its identity
		hrt_abstime last_time_sent_us;
		int8_t num_sent_per_channel[MAX_CHANNELS];   // -1 not for this channel, -2 acknowledged
	};
	struct slot_s {
		hrt_abstime timestamp;   // 0: free
		command_item_s item;
	};

	kav_sem_t _lock;
	slot_s _slots[SLOTS] {};
	bool _debug_enabled{false};
};
