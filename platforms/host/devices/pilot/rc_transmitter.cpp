#include <kav_devices/rc_transmitter.h>

#include <world/world.h>


namespace kav::devices
{

void pack_channels_11bit(const uint16_t values[16], uint8_t out[22])
{
	// 11 bits a channel, least significant first, as one stream of bits
	uint32_t bits = 0;
	int held = 0;
	size_t n = 0;

	for (size_t ch = 0; ch < 16; ch++) {
		bits |= uint32_t(values[ch] & 0x7ffu) << held;
		held += 11;

		for (; held >= 8; held -= 8) {
			out[n++] = uint8_t(bits);
			bits >>= 8;
		}
	}
}

RcTransmitter::RcTransmitter(const char *path, uint64_t frame_interval_us) : PeriodicSerialPeer(path, frame_interval_us) {}

RcTransmitter::~RcTransmitter()
{
	stop();
}

int RcTransmitter::listen_keyboard(uint16_t port)
{
	return _pilot.listen_keyboard(port);
}

void RcTransmitter::on_tx(const uint8_t *data, size_t len)
{
	_received.insert(_received.end(), data, data + len);
}

std::vector<uint8_t> RcTransmitter::received() const
{
	kav::host::BigLockGuard lk(kav::host::big_lock());
	return _received;
}

void RcTransmitter::period_locked()
{
	kav::chip::SerialLine line{};
	PilotInput in;

	// a receiver set up for another line is not heard at all; a scenario's link loss and a switched-off
	// keyboard send nothing
	if (!kav::chip::serial_line_locked(path().c_str(), &line) || !heard(line)
	    || kav::world::World::instance().fault_active(kav::world::FaultKind::Link) || !_pilot.read(&in)) {
		return;
	}

	const std::vector<uint8_t> bytes = frames_locked(in);
	kav::chip::serial_inject_locked(path().c_str(), bytes.data(), bytes.size());
}

} // namespace kav::devices
