/*
 * Simulates GNSS receivers that speak one of several vendor protocols on a serial port. A periodic
 * event samples the world's true state, adds the error model and hands the result to the epoch
 * method of the chosen protocol, which encodes and sends it. In the other direction, bytes from
 * the host are cut into lines and passed to that protocol's command method, which can change the
 * outputs, the period or the baud rate used from the next tick on. Both directions share _baud and
 * the output settings and work under the big lock.
 */
#include <kav_devices/sim_gnss_receiver.h>

#include <cmath>
#include <cstring>

namespace kav::devices
{
namespace
{
constexpr SimGnssReceiver::Part kParts[] {
	{"ashtech", SimGnssReceiver::Protocol::Ashtech, 38400, 50},
	{"mtk", SimGnssReceiver::Protocol::Mtk19, 38400, 200},
	{"mtk16", SimGnssReceiver::Protocol::Mtk16, 38400, 200},
	{"emlid", SimGnssReceiver::Protocol::EmlidErb, 115200, 200},
	{"femto", SimGnssReceiver::Protocol::Femtomes, 115200, 50},
};
} // namespace

// The result points into the constant table, so it stays valid for the whole run. An unknown name
// gives nullptr, which the caller must check before constructing a receiver from it.
const SimGnssReceiver::Part *SimGnssReceiver::find(const char *name)
{
	for (const Part &p : kParts) {
		if (std::strcmp(p.name, name) == 0) {
			return &p;
		}
	}

	return nullptr;
}

// _line takes the random generator of _errors, so the class must declare _errors before _line for
// it to be constructed first.
SimGnssReceiver::SimGnssReceiver(const char *port, const Part &part) : _port(port), _part(part), _baud(part.baudrate),
	_line(port, _errors.random())
{
	_event.callback = on_tick;
	_event.arg = this;

	if (part.protocol == Protocol::Ashtech) {
		// out of the factory: position and time once a second
		_outputs = {{"GGA", 1000}, {"ZDA", 1000}};
	}
}

SimGnssReceiver::~SimGnssReceiver()
{
	kav::chip::serial_unbind(_port.c_str());
	kav::host::BigLockGuard lk(kav::host::big_lock());

	// The pending event holds a pointer to this object, so it has to be cancelled before the
	// object goes away.
	if (_running) {
		kav::host::event_cancel_locked(&_event);
	}
}

int SimGnssReceiver::start()
{
	const int ret = kav::chip::serial_bind_peer(_port.c_str(), this);

	if (ret < 0) {
		return ret;
	}

	kav::host::BigLockGuard lk(kav::host::big_lock());
	_power_on_us = kav::host::now();
	_running = true;
	const uint64_t tick = uint64_t(_part.tick_ms) * 1000;
	// The first tick falls on the next whole multiple of the tick after now: with 50 ms, 120 ms
	// leads to 150 and 150 leads to 200. The epoch methods test the time modulo a period and need
	// this alignment.
	kav::host::event_schedule_locked(&_event, (_power_on_us / tick + 1) * tick);
	return 0;
}

// The next tick is scheduled whatever tick_locked did, so output resumes once a silent or garbage
// fault is lifted.
void SimGnssReceiver::on_tick(void *arg)
{
	auto *self = static_cast<SimGnssReceiver *>(arg);
	self->tick_locked();
	const uint64_t tick = uint64_t(self->_part.tick_ms) * 1000;
	kav::host::event_schedule_locked(&self->_event, (kav::host::now() / tick + 1) * tick);
}

void SimGnssReceiver::tick_locked()
{
	const uint64_t now = kav::host::now();

	if (_fault == Fault::Silent) {
		return;
	}

	if (_fault == Fault::Garbage) {
		std::vector<uint8_t> junk(100);

		for (auto &b : junk) { b = uint8_t(_errors.random()()); }

		_line.send_locked(junk, _baud);
		return;
	}

	const kav::world::Truth t = kav::world::World::instance().truth(now);
	const bool lost = _fault == Fault::NoFix || kav::world::World::instance().fault_active(kav::world::FaultKind::Gnss);
	Report r{};
	r.fix = !lost && now - _power_on_us >= kTimeToFixUs;
	r.sol = _errors.sample(now, t, 1.0, false, false);
	r.h_acc = GnssErrorModel::horizontal_accuracy(1.0);
	r.utc = gnss_utc(now);
	r.time_ms = now / 1000;
	// the heading of a moving-baseline pair along the body x axis
	const double w = t.attitude.w(), x = t.attitude.x(), y = t.attitude.y(), z = t.attitude.z();
	// Yaw from the attitude quaternion: w = z = 0.7071 gives atan2(1, 0), which is 90 degrees.
	double heading = std::atan2(2.0 * (w * z + x * y), 1.0 - 2.0 * (y * y + z * z)) * 180.0 / M_PI;

	if (heading < 0) { heading += 360.0; }

	r.heading_deg = heading;
	// Keeps the true state, not the sample with errors, beside the fix flag. Ticks that end early
	// in a fault leave the previous epoch here.
	_last = Epoch{now, t.latitude_deg, t.longitude_deg, t.altitude_m, t.velocity_ned(0), t.velocity_ned(1),
		      t.velocity_ned(2), heading, r.fix};

	switch (_part.protocol) {
	case Protocol::Ashtech: ashtech_epoch(r); break;

	case Protocol::Mtk16:
	case Protocol::Mtk19: mtk_epoch(r); break;

	case Protocol::EmlidErb: erb_epoch(r); break;

	case Protocol::Femtomes: femto_epoch(r); break;
	}
}

void SimGnssReceiver::send_text(const std::string &text)
{
	_line.send_locked(std::vector<uint8_t>(text.begin(), text.end()), _baud);
}

void SimGnssReceiver::on_tx(const uint8_t *data, size_t len)
{
	// Text sent at another baud rate never becomes a command, and a partly received line is
	// dropped with it.
	if (!_line.heard_locked(_baud)) {
		_rx.clear();   // framing errors only
		return;
	}

	_rx.append(reinterpret_cast<const char *>(data), len);
	size_t end;

	// A line may arrive over several calls, so an unfinished rest stays in _rx. Each line is
	// removed before it is handled, and one call can handle several.
	while ((end = _rx.find("\r\n")) != std::string::npos) {
		const std::string line = _rx.substr(0, end);
		_rx.erase(0, end + 2);
		handle_line(line);
	}

	if (_rx.size() > 512) {
		_rx.clear();   // no line end: noise
	}
}

void SimGnssReceiver::handle_line(const std::string &line)
{
	// Every complete line is recorded, including those that the protocol then ignores or refuses.
	_commands.push_back(line);

	switch (_part.protocol) {
	case Protocol::Ashtech: ashtech_command(line); break;

	case Protocol::Mtk16:
	case Protocol::Mtk19: mtk_command(line); break;

	case Protocol::EmlidErb: break;   // it takes no commands

	case Protocol::Femtomes: femto_command(line); break;
	}
}

} // namespace kav::devices
