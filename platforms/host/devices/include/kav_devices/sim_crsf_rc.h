#pragma once
// A simulated CRSF transmitter and receiver on a serial port: channel frames at 150 Hz with the
// pilot's sticks (roll, pitch, throttle, yaw on channels 1 to 4), the three-position mode switch on
// channel 6, the other channels centred, and a link-statistics frame every tenth frame; bytes the
// driver sends (bind, telemetry) are kept. Nothing is heard on the port unless it runs at 420000
// baud; a stopped transmitter sends nothing.
//
// The sticks come from the pilot's input: the scenario's, or the keyboard's once it has sent (see
// pilot_input.h); while the keyboard's transmitter is off nothing is sent.

#include <kav_devices/rc_transmitter.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kav::devices
{

class SimCrsfRc : public RcTransmitter
{
public:
	static constexpr uint64_t kFrameIntervalUs = 6667;
	static constexpr uint32_t kBaudrate = 420000;

	explicit SimCrsfRc(const char *path);

	// One channels frame of sixteen 11-bit CRSF values (172..1811).
	static std::vector<uint8_t> channels_frame(const uint16_t raw[16]);
	// Stick -1..1 to a CRSF value.
	static uint16_t stick_to_raw(double stick);

private:
	std::vector<uint8_t> frames_locked(const PilotInput &in) override;
	bool heard(const kav::chip::SerialLine &line) const override;

	uint32_t _frames{0};
};

} // namespace kav::devices
