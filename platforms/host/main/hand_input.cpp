/*
 * Moves the simulated hand from two sources that both end in World::hand_command: datagrams parsed
 * in the UDP link's callback, and log texts that a polling task turns into the same command lines
 * through a CalibrationHand. That object remembers the pending sides between texts, so the texts
 * must reach it in order.
 */
#include "hand_input.h"

#include <kav_chip/serial_link.h>
#include <kav_os/task.h>
#include <kav_os/time.h>
#include <vidi/Subscription.hpp>
#include <vidi/topics/mavlink_log.h>
#include <world/hand.h>
#include <world/world.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace
{

kav::chip::SerialLink *g_hand_udp = nullptr;

void command(const std::string &line)
{
	kav::world::HandCommand c;

	// An empty line is on_text's answer for "do nothing".
	if (!line.empty() && kav::world::parse_hand_datagram(line.data(), line.size(), c)) {
		kav::world::World::instance().hand_command(c);
	}
}

// How an operator holds each side (roll pitch yaw, deg), never quite square to it.
struct SideHold {
	const char *name;
	const char *hold;
};

const SideHold kSides[] = {
	{"back", "hold 1.5 88 10"}, {"front", "hold -1 -88 -5"}, {"left", "hold -88 2 0"}, {"right", "hold 88 -1.5 5"},
	{"up", "hold 178 1 0"}, {"down", "hold 2 -1.5 0"},
};

bool starts_with(const char *text, const char *prefix)
{
	return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

constexpr uint64_t kPollUs = 2000;   // the texts come at least 10 ms apart

int hand_auto_main(int, char **)
{
	vIDI::Subscription texts{ORB_ID(mavlink_log)};
	CalibrationHand hand;
	mavlink_log_s log{};

	for (;;) {
		while (texts.update(&log)) {
			// on_text reads up to a terminator, so one is forced within the array.
			log.text[sizeof(log.text) - 1] = '\0';
			command(hand.on_text(log.text));
		}

		kav_usleep(kPollUs);
	}

	return 0;
}

} // namespace

int listen_hand_udp(uint16_t port)
{
	// One link per process; after a failed open the pointer is still null, so a later call can try
	// again.
	if (g_hand_udp != nullptr) {
		return -EBUSY;
	}

	int error = 0;
	g_hand_udp = kav::chip::SerialLink::udp(port, 0, [](const uint8_t *d, size_t n) {
		kav::world::HandCommand c;

		if (kav::world::parse_hand_datagram(reinterpret_cast<const char *>(d), n, c)) {
			kav::world::World::instance().hand_command(c);
		}

		return n;
	}, &error);
	return g_hand_udp != nullptr ? 0 : error;
}

std::string CalibrationHand::on_text(const char *text)
{
	if (!starts_with(text, "[cal] ")) {
		return "";
	}

	const char *t = text + 6;

	if (starts_with(t, "calibration done") || starts_with(t, "calibration failed")
	    || starts_with(t, "calibration cancelled")) {
		_pending.clear();
		return "ground";
	}

	if (starts_with(t, "pending:")) {
		// "pending: left up" is kept as " left up ": the added space lets the last name match
		// between spaces too.
		_pending = std::string(t + 8) + " ";
		return "";
	}

	if (starts_with(t, "hold vehicle still on a pending side")) {
		// the first side still pending, held still
		for (const SideHold &s : kSides) {
			// The order of kSides decides, not the text's: " left up " misses back and front, then
			// gives "hold -88 2 0".
			if (_pending.find(std::string(" ") + s.name + " ") != std::string::npos) {
				return s.hold;
			}
		}

		return "";
	}

	if (starts_with(t, "Rotate vehicle")) {
		return "turn 60";
	}

	return "";
}

int start_hand_auto()
{
	const int pid = kav_task_create("hand_auto", 40, 4096, hand_auto_main, nullptr);
	return pid < 0 ? pid : 0;
}
