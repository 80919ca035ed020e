#include <kav_devices/sim_crsf_rc.h>

#include <world/world.h>

#include <algorithm>
#include <cmath>

namespace kav::devices
{

namespace
{
// CRC-8, polynomial 0xD5, bit by bit.
uint8_t crc8(const uint8_t *data, size_t len)
{
	uint8_t crc = 0;

	for (size_t i = 0; i < len; i++) {
		crc ^= data[i];

		for (int b = 0; b < 8; b++) { crc = (crc & 0x80) ? uint8_t((crc << 1) ^ 0xD5) : uint8_t(crc << 1); }
	}

	return crc;
}

std::vector<uint8_t> frame(uint8_t type, const std::vector<uint8_t> &payload)
{
	std::vector<uint8_t> f{0xC8, uint8_t(payload.size() + 2), type};
	f.insert(f.end(), payload.begin(), payload.end());
	f.push_back(crc8(&f[2], payload.size() + 1));
	return f;
}
} // namespace

SimCrsfRc::SimCrsfRc(const char *path) : _path(path)
{
	_event.callback = on_frame;
	_event.arg = this;
}

SimCrsfRc::~SimCrsfRc()
{
	stop();
}

int SimCrsfRc::start()
{
	const int ret = kav::chip::serial_bind_peer(_path.c_str(), this);

	if (ret < 0) {
		return ret;
	}

	kav::host::BigLockGuard lk(kav::host::big_lock());
	_running = true;
	kav::host::event_schedule_locked(&_event, kav::host::now() + kFrameIntervalUs);
	return 0;
}

void SimCrsfRc::stop()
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

void SimCrsfRc::on_tx(const uint8_t *data, size_t len)
{
	_received.insert(_received.end(), data, data + len);
}

std::vector<uint8_t> SimCrsfRc::received() const
{
	kav::host::BigLockGuard lk(kav::host::big_lock());
	return _received;
}

uint16_t SimCrsfRc::stick_to_raw(double stick)
{
	const double s = std::clamp(std::isfinite(stick) ? stick : 0.0, -1.0, 1.0);
	return uint16_t(std::lround(172.0 + (s + 1.0) * 0.5 * 1639.0));
}

std::vector<uint8_t> SimCrsfRc::channels_frame(const uint16_t raw[16])
{
	std::vector<uint8_t> payload(22, 0);

	for (size_t ch = 0; ch < 16; ch++) {
		for (int b = 0; b < 11; b++) {
			if (raw[ch] & (1u << b)) {
				const size_t bit = ch * 11 + size_t(b);
				payload[bit / 8] |= uint8_t(1u << (bit % 8));
			}
		}
	}

	return frame(0x16, payload);
}

void SimCrsfRc::on_frame(void *arg)
{
	static_cast<SimCrsfRc *>(arg)->send_locked();
}

void SimCrsfRc::send_locked()
{
	if (!_running) {
		return;
	}

	kav::host::event_schedule_locked(&_event, kav::host::now() + kFrameIntervalUs);
	kav::chip::SerialLine line{};

	// a receiver at another line rate is not heard at all
	if (!kav::chip::serial_line_locked(_path.c_str(), &line) || line.baudrate != kBaudrate) {
		return;
	}

	// roll, pitch, yaw, throttle (0..1) from the scenario; centred sticks and low throttle without one
	double sticks[4] {0.0, 0.0, 0.0, 0.0};
	kav::world::World::instance().sticks(sticks);
	uint16_t raw[16];

	for (uint16_t &r : raw) { r = 992; }

	raw[0] = stick_to_raw(sticks[0]);
	raw[1] = stick_to_raw(sticks[1]);
	raw[2] = stick_to_raw(sticks[3] * 2.0 - 1.0);
	raw[3] = stick_to_raw(sticks[2]);
	raw[5] = kModeSwitchRaw;
	std::vector<uint8_t> bytes = channels_frame(raw);

	if (_frames++ % 10 == 0) {
		const std::vector<uint8_t> link = frame(0x14, {60, 62, 100, 10, 0, 4, 3, 58, 100, 9});
		bytes.insert(bytes.end(), link.begin(), link.end());
	}

	kav::chip::serial_inject_locked(_path.c_str(), bytes.data(), bytes.size());
}

} // namespace kav::devices
