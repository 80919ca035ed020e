#include <kav_devices/sim_crsf_rc.h>

#include <kav_chip/serial_link.h>
#include <world/world.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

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
// The mode switch's three positions: 1000, 1500 and 2000 us.
constexpr uint16_t kSwitchRaw[3] {172, 992, 1811};

bool number(const char *&p, double lo, double hi, double *out)
{
	char *end = nullptr;
	const double v = std::strtod(p, &end);

	if (end == p || !std::isfinite(v) || v < lo || v > hi) {
		return false;
	}

	p = end;
	*out = v;
	return true;
}
} // namespace

bool parse_pilot_datagram(const char *text, size_t len, PilotInput *out)
{
	char line[128];

	if (len == 0 || len >= sizeof(line)) {
		return false;
	}

	std::memcpy(line, text, len);
	line[len] = '\0';

	if (std::strlen(line) != len || std::strncmp(line, "sticks ", 7) != 0) {
		return false;   // no NUL inside, and the one known statement
	}

	const char *p = line + 7;
	PilotInput in;
	double mode = 0.0;

	if (!number(p, -1.0, 1.0, &in.roll) || !number(p, -1.0, 1.0, &in.pitch) || !number(p, -1.0, 1.0, &in.yaw)
	    || !number(p, 0.0, 1.0, &in.throttle) || !number(p, 1.0, 3.0, &mode) || mode != std::floor(mode)) {
		return false;
	}

	while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') { p++; }

	if (*p != '\0') {
		return false;
	}

	in.mode_switch = int(mode);
	*out = in;
	return true;
}

SimCrsfRc::SimCrsfRc(const char *path) : _path(path)
{
	_event.callback = on_frame;
	_event.arg = this;
}

SimCrsfRc::~SimCrsfRc()
{
	stop();
	delete _keyboard;   // joins its thread
}

int SimCrsfRc::listen_keyboard(uint16_t port)
{
	if (_keyboard != nullptr) {
		return -EBUSY;
	}

	int error = 0;
	_keyboard = kav::chip::SerialLink::udp(port, 0, [this](const uint8_t *d, size_t n) { on_keyboard(d, n); }, &error);
	return _keyboard != nullptr ? 0 : error;
}

void SimCrsfRc::on_keyboard(const uint8_t *data, size_t len)
{
	PilotInput in;

	if (!parse_pilot_datagram(reinterpret_cast<const char *>(data), len, &in)) {
		return;
	}

	std::lock_guard<std::mutex> g(_keyboard_lock);
	_keyboard_input = in;
	_keyboard_active = true;
	_keyboard_last = std::chrono::steady_clock::now();
}

bool SimCrsfRc::pilot_input(PilotInput *in)
{
	{
		std::lock_guard<std::mutex> g(_keyboard_lock);

		if (_keyboard_active) {
			*in = _keyboard_input;
			return std::chrono::steady_clock::now() - _keyboard_last <= kKeyboardTimeout;
		}
	}

	double sticks[4] {0.0, 0.0, 0.0, 0.0};
	kav::world::World::instance().sticks(sticks);
	in->roll = sticks[0];
	in->pitch = sticks[1];
	in->yaw = sticks[2];
	in->throttle = sticks[3];
	in->mode_switch = 1;
	return true;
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

	// a receiver at another line rate is not heard at all; a scenario's link loss silences the transmitter
	if (!kav::chip::serial_line_locked(_path.c_str(), &line) || line.baudrate != kBaudrate
	    || kav::world::World::instance().fault_active(kav::world::FaultKind::Link)) {
		return;
	}

	PilotInput in;

	if (!pilot_input(&in)) {
		return;   // the keyboard's transmitter is off
	}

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

	kav::chip::serial_inject_locked(_path.c_str(), bytes.data(), bytes.size());
}

} // namespace kav::devices
