#pragma once
// A simulated S.BUS receiver with its transmitter on a serial port: a 25-byte frame every 7 ms
// (start byte 0x0F, sixteen 11-bit channels, the flags byte, end byte) with the pilot's sticks on
// channels 1 to 4 (AETR), the mode switch on channel 6 and the rest centred. It is heard only by a
// port at 100000 baud, even parity, two stop bits and inverted reception. The flags byte (digital
// channels 17/18 in bits 0 and 1, frame lost 0x04, failsafe 0x08) and the end byte can be set to
// play a receiver that lost its transmitter or an S.BUS2 receiver.

#include <kav_devices/rc_transmitter.h>

#include <cstdint>
#include <vector>

namespace kav::devices
{

class SimSbusRc : public RcTransmitter
{
public:
	static constexpr uint64_t kFrameIntervalUs = 7000;

	explicit SimSbusRc(const char *path);

	// Flags byte and end byte of the next frames (big lock taken).
	void set_flags(uint8_t flags, uint8_t end_byte = 0x00);

	// The sixteen channels in microseconds that the pilot's input gives (AETR, mode switch on 6).
	static void pilot_channels(const PilotInput &in, uint16_t us[16]);

	// One frame of sixteen channels in microseconds (limited to what 11 bits hold).
	static std::vector<uint8_t> frame(const uint16_t us[16], uint8_t flags, uint8_t end_byte);

private:
	std::vector<uint8_t> frames_locked(const PilotInput &in) override;
	bool heard(const kav::chip::SerialLine &line) const override;

	uint8_t _flags{0};
	uint8_t _end_byte{0};
};

} // namespace kav::devices
