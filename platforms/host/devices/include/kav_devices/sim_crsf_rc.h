#pragma once
// A simulated CRSF transmitter and receiver on a serial port: channel frames at 150 Hz with the
// world's scripted sticks (roll, pitch, throttle, yaw on channels 1 to 4; centred sticks and low
// throttle before the scenario moves them), the three-position mode switch on channel 6 in its
// first position (1000 us), the other channels centred, and a link-statistics frame every tenth
// frame; bytes the driver sends (bind, telemetry) are kept. Nothing is heard on the port unless it
// runs at 420000 baud; a stopped transmitter sends nothing.

#include <kav_chip/serial_model.h>
#include <kav_host/lockstep.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kav::devices
{

class SimCrsfRc : public kav::chip::SerialPeer
{
public:
	static constexpr uint64_t kFrameIntervalUs = 6667;
	static constexpr uint32_t kBaudrate = 420000;
	static constexpr uint16_t kModeSwitchRaw = 172;

	explicit SimCrsfRc(const char *path);
	~SimCrsfRc() override;

	// Binds to the port and starts sending; 0 or a negative errno.
	int start();
	void stop();

	void on_tx(const uint8_t *data, size_t len) override;

	// One channels frame of sixteen 11-bit CRSF values (172..1811).
	static std::vector<uint8_t> channels_frame(const uint16_t raw[16]);
	// Stick -1..1 to a CRSF value.
	static uint16_t stick_to_raw(double stick);

	std::vector<uint8_t> received() const;

private:
	static void on_frame(void *arg);
	void send_locked();

	std::string _path;
	kav::host::ClockEvent _event;
	bool _running{false};
	uint32_t _frames{0};
	std::vector<uint8_t> _received;
};

} // namespace kav::devices
