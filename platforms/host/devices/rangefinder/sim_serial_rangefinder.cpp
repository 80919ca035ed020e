/*
 * Plays a serial rangefinder on a bound port, with a part table giving the protocol, baud rate and
 * range. The streaming kinds send a frame on a repeating event, while the Lightware kinds answer a
 * request byte in on_tx(). Both paths check the line in heard_locked(), build the bytes in
 * reading_locked() and inject them into the port. start() binds before it schedules, and stop()
 * undoes both.
 */
#include <kav_devices/sim_serial_rangefinder.h>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace kav::devices
{

namespace
{
constexpr uint64_t kStreamIntervalUs = 10000;

constexpr SimSerialRangefinder::Part kParts[] {
	{"sf02", SimSerialRangefinder::Kind::LightwareAscii, 9600, {0.01, 0.3, 40.0, 0.0025, 0x5F02}},
	{"sf11", SimSerialRangefinder::Kind::LightwareAscii, 115200, {0.01, 0.2, 120.0, 0.0025, 0x5F11}},
	{"lw20", SimSerialRangefinder::Kind::LightwareAscii, 115200, {0.01, 0.2, 100.0, 0.0025, 0x1720}},
	{"sf30", SimSerialRangefinder::Kind::LightwareBinary, 115200, {0.01, 0.2, 100.0, 0.0025, 0x5F30}},
	{"tfmini", SimSerialRangefinder::Kind::Tfmini, 115200, {0.01, 0.4, 12.0, 0.0025, 0x7F31}},
	{"ulanding", SimSerialRangefinder::Kind::Ulanding, 115200, {0.01, 0.315, 50.0, 0.0025, 0x01A4}},
};

uint8_t sum(const uint8_t *b, size_t n)
{
	uint8_t s = 0;

	for (size_t i = 0; i < n; i++) {
		s = uint8_t(s + b[i]);
	}

	return s;
}
} // namespace

const SimSerialRangefinder::Part *SimSerialRangefinder::find(const char *name)
{
	for (const Part &p : kParts) {
		if (strcmp(p.name, name) == 0) {
			return &p;
		}
	}

	return nullptr;
}

const char *SimSerialRangefinder::names()
{
	return "sf02, sf11, lw20, sf30, tfmini, ulanding";
}

SimSerialRangefinder::SimSerialRangefinder(const char *path, const Part &part) : _path(path), _part(part),
	_range(part.range)
{
	_event.callback = on_frame;
	_event.arg = this;
}

SimSerialRangefinder::~SimSerialRangefinder()
{
	stop();
}

int SimSerialRangefinder::start()
{
	const int ret = kav::chip::serial_bind_peer(_path.c_str(), this);

	if (ret < 0) {
		return ret;
	}

	kav::host::BigLockGuard lk(kav::host::big_lock());
	_running = true;

	// The other kinds speak only when asked, so no event is set for them.
	if (_part.kind == Kind::Tfmini || _part.kind == Kind::Ulanding) {
		kav::host::event_schedule_locked(&_event, kav::host::now() + kStreamIntervalUs);
	}

	return 0;
}

void SimSerialRangefinder::stop()
{
	{
		kav::host::BigLockGuard lk(kav::host::big_lock());

		// Lets the destructor call stop() after an explicit stop, or when start() never succeeded.
		if (!_running) {
			return;
		}

		_running = false;
		kav::host::event_cancel_locked(&_event);
	}

	kav::chip::serial_unbind(_path.c_str());
}

bool SimSerialRangefinder::heard_locked() const
{
	kav::chip::SerialLine line{};
	// A host set to another baud rate gets no bytes at all.
	return kav::chip::serial_line_locked(_path.c_str(), &line) && line.baudrate == _part.baudrate;
}

std::vector<uint8_t> SimSerialRangefinder::reading_locked()
{
	const double d = _range.measure();
	const bool valid = _range.in_range(d);
	// The conversion runs only for a valid reading, since an infinite distance has no integer
	// value.
	const uint32_t cm = valid ? uint32_t(std::lround(d * 100.0)) : 0xFFFF;
	std::vector<uint8_t> out;

	switch (_part.kind) {
	case Kind::LightwareAscii: {
			if (!valid) {
				break;   // no line for a reading beyond its range
			}

			char line[24];
			const int n = _corrupt ? snprintf(line, sizeof(line), "%.1f\r\n", d) : snprintf(line, sizeof(line), "%.2f\r\n", d);
			out.assign(line, line + n);
			break;
		}

	case Kind::LightwareBinary:
		if (valid) {
			// Fourteen bits in two bytes, the high bit marking the first: 1234 cm gives 0x89,
			// 0x52.
			out = {uint8_t(0x80 | ((cm >> 7) & 0x7F)), uint8_t(cm & 0x7F)};

			if (_corrupt) {
				out[1] |= 0x80;   // two high bytes: no reading
			}
		}

		break;

	case Kind::Tfmini: {
			out = {0x59, 0x59, uint8_t(cm), uint8_t(cm >> 8), 0x20, 0x03, 0x00, 0x07, 0};
			// The checksum is the low byte of the sum of the eight bytes before it; the corrupt
			// form is one off.
			out[8] = uint8_t(sum(out.data(), 8) + (_corrupt ? 1 : 0));
			break;
		}

	case Kind::Ulanding: {
			const uint32_t v = valid ? cm : 0;
			out = {0xFE, 0x02, uint8_t(v), uint8_t(v >> 8), 0x64, 0};
			// The header byte stays out of this sum.
			out[5] = uint8_t(sum(&out[1], 4) + (_corrupt ? 1 : 0));
			break;
		}
	}

	// The corruption lasts for one reading, even if that reading produced no bytes.
	_corrupt = false;
	return out;
}

void SimSerialRangefinder::on_frame(void *arg)
{
	SimSerialRangefinder *self = static_cast<SimSerialRangefinder *>(arg);

	if (!self->_running) {
		return;
	}

	if (self->heard_locked()) {
		const std::vector<uint8_t> bytes = self->reading_locked();
		kav::chip::serial_inject_locked(self->_path.c_str(), bytes.data(), bytes.size());
	}

	// Rescheduled even when the line is not heard, so the stream picks up once the baud rate
	// matches.
	kav::host::event_schedule_locked(&self->_event, kav::host::now() + kStreamIntervalUs);
}

void SimSerialRangefinder::on_tx(const uint8_t *data, size_t len)
{
	if (_part.kind != Kind::LightwareAscii && _part.kind != Kind::LightwareBinary) {
		return;
	}

	for (size_t i = 0; i < len; i++) {
		if (data[i] != 'd') {
			continue;   // the LW20's "www\r\n" and anything else
		}

		// Counted even when the baud rate is wrong and no answer follows.
		_requests++;

		if (heard_locked()) {
			const std::vector<uint8_t> bytes = reading_locked();
			kav::chip::serial_inject_locked(_path.c_str(), bytes.data(), bytes.size());
		}
	}
}

} // namespace kav::devices
