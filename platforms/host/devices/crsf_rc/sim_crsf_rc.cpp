/*
 * Turns the pilot's input into CRSF frames: sticks and mode switch become raw channel values,
 * packed at 11 bits each into a 22-byte payload. The first call and each tenth after it also
 * append a link statistics frame.
 */
#include <kav_devices/sim_crsf_rc.h>

#include <kav_devices/crc8_d5.h>

#include <algorithm>
#include <cmath>

namespace kav::devices
{

namespace
{
std::vector<uint8_t> frame(uint8_t type, const std::vector<uint8_t> &payload)
{
	std::vector<uint8_t> f{0xC8, uint8_t(payload.size() + 2), type};
	f.insert(f.end(), payload.begin(), payload.end());
	// The CRC covers type and payload, not the two bytes before them; the length byte counts the
	// CRC too, so 22 payload bytes give 24.
	f.push_back(crc8_d5(&f[2], payload.size() + 1));
	return f;
}

// The mode switch's three positions: 1000, 1500 and 2000 us.
constexpr uint16_t kSwitchRaw[3] {172, 992, 1811};

} // namespace

SimCrsfRc::SimCrsfRc(const char *path) : RcTransmitter(path, kFrameIntervalUs) {}

bool SimCrsfRc::heard(const kav::chip::SerialLine &line) const
{
	return line.baudrate == kBaudrate;
}

uint16_t SimCrsfRc::stick_to_raw(double stick)
{
	const double s = std::clamp(std::isfinite(stick) ? stick : 0.0, -1.0, 1.0);
	// -1 gives 172, 0 gives 991.5 and so 992, and 1 gives 1811; a non-finite stick counts as
	// centred.
	return uint16_t(std::lround(172.0 + (s + 1.0) * 0.5 * 1639.0));
}

std::vector<uint8_t> SimCrsfRc::channels_frame(const uint16_t raw[16])
{
	std::vector<uint8_t> payload(22, 0);
	pack_channels_11bit(raw, payload.data());
	return frame(0x16, payload);
}

std::vector<uint8_t> SimCrsfRc::frames_locked(const PilotInput &in)
{
	uint16_t raw[16];

	for (uint16_t &r : raw) { r = 992; }

	raw[0] = stick_to_raw(in.roll);
	raw[1] = stick_to_raw(in.pitch);
	raw[2] = stick_to_raw(in.throttle * 2.0 - 1.0);
	raw[3] = stick_to_raw(in.yaw);
	raw[5] = kSwitchRaw[std::clamp(in.mode_switch, 1, 3) - 1];
	std::vector<uint8_t> bytes = channels_frame(raw);

	if (_frames++ % 10 == 0) {
		const std::vector<uint8_t> link = frame(0x14, {60, 62, 100, 10, 0, 4, 3, 58, 100, 9});
		bytes.insert(bytes.end(), link.begin(), link.end());
	}

	return bytes;
}

} // namespace kav::devices
