/*
 * Supplies the pilot's sticks from keyboard datagrams or, until the first valid one arrives, from
 * the world. The link's thread parses and stores datagrams through on_keyboard() while read() runs
 * elsewhere, so _lock guards the shared input, flag and time.
 */
#include <kav_devices/pilot_input.h>

#include <kav_chip/serial_link.h>
#include <world/world.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace kav::devices
{

namespace
{
// Moves p past the number only on success. strtod skips leading blanks, which is what separates
// the fields; the limits are inclusive.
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

	// One byte is kept for the NUL that strtod needs.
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

	// Mode is read as a double so that 2.5 is refused instead of being cut to 2.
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

PilotSource::~PilotSource()
{
	// Must come before the members go, since the thread's callback uses _lock and the keyboard
	// fields.
	delete _keyboard;   // joins its thread
}

int PilotSource::listen_keyboard(uint16_t port)
{
	if (_keyboard != nullptr) {
		return -EBUSY;
	}

	int error = 0;
	_keyboard = kav::chip::SerialLink::udp(port, 0, [this](const uint8_t *d, size_t n) { on_keyboard(d, n); return n; }, &error);
	return _keyboard != nullptr ? 0 : error;
}

void PilotSource::on_keyboard(const uint8_t *data, size_t len)
{
	PilotInput in;

	// A malformed datagram doesn't renew the timeout.
	if (!parse_pilot_datagram(reinterpret_cast<const char *>(data), len, &in)) {
		return;
	}

	std::lock_guard<std::mutex> g(_lock);
	_keyboard_input = in;
	_keyboard_active = true;
	_keyboard_last = std::chrono::steady_clock::now();
}

bool PilotSource::read(PilotInput *in)
{
	{
		std::lock_guard<std::mutex> g(_lock);

		if (_keyboard_active) {
			*in = _keyboard_input;
			// Once used, the keyboard stays the source: after a timeout this returns false and
			// does not fall back to the world's sticks.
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

} // namespace kav::devices
