#pragma once
// A simulated CRSF transmitter and receiver on a serial port: channel frames at 150 Hz with the
// pilot's sticks (roll, pitch, throttle, yaw on channels 1 to 4), the three-position mode switch on
// channel 6, the other channels centred, and a link-statistics frame every tenth frame; bytes the
// driver sends (bind, telemetry) are kept. Nothing is heard on the port unless it runs at 420000
// baud; a stopped transmitter sends nothing.
//
// The sticks come from the world's scenario (centred, throttle low and the mode switch in its first
// position before the scenario moves them) until the keyboard source on a loopback UDP port sends
// its first datagram; from then on they are the keyboard's, and the transmitter falls silent (the
// pilot switched it off) while no datagram came for a second. A datagram is one line of text:
//   sticks ROLL PITCH YAW THROTTLE MODE
// roll, pitch, yaw -1..1, throttle 0..1 (as in a scenario), mode switch position 1..3. Anything
// else is ignored.

#include <kav_chip/serial_model.h>
#include <kav_host/lockstep.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace kav::chip
{
class SerialLink;
}

namespace kav::devices
{

// The pilot's input: sticks as in a scenario and the mode switch position (1..3).
struct PilotInput {
	double roll{0.0};
	double pitch{0.0};
	double yaw{0.0};
	double throttle{0.0};
	int mode_switch{1};
};

// One keyboard datagram to pilot input; false (and out unchanged) for anything malformed or out of range.
bool parse_pilot_datagram(const char *text, size_t len, PilotInput *out);

class SimCrsfRc : public kav::chip::SerialPeer
{
public:
	static constexpr uint64_t kFrameIntervalUs = 6667;
	static constexpr uint32_t kBaudrate = 420000;
	static constexpr std::chrono::milliseconds kKeyboardTimeout{1000};

	explicit SimCrsfRc(const char *path);
	~SimCrsfRc() override;

	// Binds to the port and starts sending; 0 or a negative errno.
	int start();
	void stop();

	// Takes the keyboard source's datagrams on 127.0.0.1:port; 0 or a negative errno.
	int listen_keyboard(uint16_t port);

	void on_tx(const uint8_t *data, size_t len) override;

	// One channels frame of sixteen 11-bit CRSF values (172..1811).
	static std::vector<uint8_t> channels_frame(const uint16_t raw[16]);
	// Stick -1..1 to a CRSF value.
	static uint16_t stick_to_raw(double stick);

	std::vector<uint8_t> received() const;

private:
	static void on_frame(void *arg);
	void send_locked();
	void on_keyboard(const uint8_t *data, size_t len);
	// The input to send now; false while the keyboard's transmitter is off.
	bool pilot_input(PilotInput *in);

	std::string _path;
	kav::host::ClockEvent _event;
	bool _running{false};
	uint32_t _frames{0};
	std::vector<uint8_t> _received;

	kav::chip::SerialLink *_keyboard{nullptr};
	std::mutex _keyboard_lock;          // the keyboard's thread against the frame event
	bool _keyboard_active{false};
	PilotInput _keyboard_input;
	std::chrono::steady_clock::time_point _keyboard_last;
};

} // namespace kav::devices
