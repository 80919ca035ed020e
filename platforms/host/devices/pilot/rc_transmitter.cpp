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

RcTransmitter::RcTransmitter(const char *path, uint64_t frame_interval_us) : _path(path), _interval_us(frame_interval_us)
{
	_event.callback = on_frame;
	_event.arg = this;
}

RcTransmitter::~RcTransmitter()
{
	stop();
}

int RcTransmitter::start()
{
	const int ret = kav::chip::serial_bind_peer(_path.c_str(), this);

	if (ret < 0) {
		return ret;
	}

	kav::host::BigLockGuard lk(kav::host::big_lock());
	_running = true;
	kav::host::event_schedule_locked(&_event, kav::host::now() + _interval_us);
	return 0;
}

void RcTransmitter::stop()
{
	{
		kav::host::BigLockGuard lk(kav::host::big_lock());

		if (!_running) {
			return;
		}

		_running = false;
		kav::host::event_cancel_locked(&_event);
	}

	kav::chip::serial_unbind(_path.c_str());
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

void RcTransmitter::on_frame(void *arg)
{
	static_cast<RcTransmitter *>(arg)->send_locked();
}

void RcTransmitter::send_locked()
{
	if (!_running) {
		return;
	}

	kav::host::event_schedule_locked(&_event, kav::host::now() + _interval_us);
	kav::chip::SerialLine line{};
	PilotInput in;

	// a receiver set up for another line is not heard at all; a scenario's link loss and a switched-off
	// keyboard send nothing
	if (!kav::chip::serial_line_locked(_path.c_str(), &line) || !heard(line)
	    || kav::world::World::instance().fault_active(kav::world::FaultKind::Link) || !_pilot.read(&in)) {
		return;
	}

	const std::vector<uint8_t> bytes = frames_locked(in);
	kav::chip::serial_inject_locked(_path.c_str(), bytes.data(), bytes.size());
}

} // namespace kav::devices
