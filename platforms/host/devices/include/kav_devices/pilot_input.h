#pragma once
// The pilot's input to a simulated RC transmitter: the world's scenario sticks (centred, throttle low
// and the mode switch in its first position before the scenario moves them) until the keyboard
// source on a loopback UDP port sends its first datagram; from then on the keyboard's, and none (the
// pilot switched the transmitter off) while no datagram came for a second. A datagram is one line:
//   sticks ROLL PITCH YAW THROTTLE MODE
// roll, pitch, yaw -1..1, throttle 0..1 (as in a scenario), mode switch position 1..3. Anything
// else is ignored.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace kav::chip
{
class SerialLink;
}

namespace kav::devices
{

struct PilotInput {
	double roll{0.0};
	double pitch{0.0};
	double yaw{0.0};
	double throttle{0.0};
	int mode_switch{1};
};

// One keyboard datagram to pilot input; false (and out unchanged) for anything malformed or out of range.
bool parse_pilot_datagram(const char *text, size_t len, PilotInput *out);

class PilotSource
{
public:
	static constexpr std::chrono::milliseconds kKeyboardTimeout{1000};

	PilotSource() = default;
	~PilotSource();
	PilotSource(const PilotSource &) = delete;
	PilotSource &operator=(const PilotSource &) = delete;

	// Takes the keyboard source's datagrams on 127.0.0.1:port; 0 or a negative errno.
	int listen_keyboard(uint16_t port);

	// The input to send now; false while the keyboard's transmitter is off.
	bool read(PilotInput *in);

private:
	void on_keyboard(const uint8_t *data, size_t len);

	kav::chip::SerialLink *_keyboard{nullptr};
	std::mutex _lock;          // the keyboard's thread against the transmitter's frame event
	bool _keyboard_active{false};
	PilotInput _keyboard_input;
	std::chrono::steady_clock::time_point _keyboard_last;
};

} // namespace kav::devices
