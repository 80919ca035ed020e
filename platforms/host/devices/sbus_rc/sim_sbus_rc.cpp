/*
 * Turns a pilot's stick positions into 25-byte SBUS frames. pilot_channels makes pulse widths in
 * microseconds, frame rescales them to 11-bit counts, and frames_locked joins the two with the
 * flags and end byte last given to set_flags. The two bytes are shared state, which set_flags
 * changes under the big lock.
 */
#include <kav_devices/sim_sbus_rc.h>

#include <algorithm>
#include <cmath>

namespace kav::devices
{

namespace
{
uint16_t stick_to_us(double stick)
{
	// clamp lets NaN through and lround has no defined result for it, so a non-finite stick
	// becomes centre first.
	const double s = std::clamp(std::isfinite(stick) ? stick : 0.0, -1.0, 1.0);
	return uint16_t(std::lround(1500.0 + 500.0 * s));
}
} // namespace

SimSbusRc::SimSbusRc(const char *path) : RcTransmitter(path, kFrameIntervalUs) {}

void SimSbusRc::set_flags(uint8_t flags, uint8_t end_byte)
{
	kav::host::BigLockGuard lk(kav::host::big_lock());
	_flags = flags;
	_end_byte = end_byte;
}

bool SimSbusRc::heard(const kav::chip::SerialLine &line) const
{
	return line.baudrate == 100000 && line.parity == 2 && line.stop_bits == 2 && line.inverted_rx;
}

std::vector<uint8_t> SimSbusRc::frame(const uint16_t us[16], uint8_t flags, uint8_t end_byte)
{
	// the receiver's scale: 874 us at 0, 0.625 us a step
	uint16_t raw[16];

	for (int ch = 0; ch < 16; ch++) {
		// 1500 us gives 626 / 0.625 = 1001.6, so 1002. The clamp keeps the value within the 11
		// bits it is packed into.
		raw[ch] = uint16_t(std::clamp(std::lround((double(us[ch]) - 874.0) / 0.625), 0L, 2047L));
	}

	std::vector<uint8_t> f(25, 0);
	f[0] = 0x0F;
	pack_channels_11bit(raw, &f[1]);
	f[23] = flags;
	f[24] = end_byte;
	return f;
}

void SimSbusRc::pilot_channels(const PilotInput &in, uint16_t us[16])
{
	for (int ch = 0; ch < 16; ch++) { us[ch] = 1500; }

	us[0] = stick_to_us(in.roll);
	us[1] = stick_to_us(in.pitch);
	us[2] = stick_to_us(in.throttle * 2.0 - 1.0);
	us[3] = stick_to_us(in.yaw);
	// Switch positions 1, 2 and 3 become -1, 0 and 1, hence 1000, 1500 and 2000 us.
	us[5] = stick_to_us(double(std::clamp(in.mode_switch, 1, 3) - 2));
}

std::vector<uint8_t> SimSbusRc::frames_locked(const PilotInput &in)
{
	uint16_t us[16];
	pilot_channels(in, us);
	return frame(us, _flags, _end_byte);
}

} // namespace kav::devices
