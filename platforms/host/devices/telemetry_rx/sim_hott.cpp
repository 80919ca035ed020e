/*
 * Plays both ends of HoTT telemetry on a wired serial line. SimHottRx is the asking side and
 * requests four sensors in turn. SimHottGam is a sensor: a request for its id makes it build a
 * 45-byte message from the world's truth, and its timer then lets the message out a byte at a
 * time.
 */
#include <kav_devices/sim_hott.h>

#include <world/world.h>

#include <algorithm>
#include <cmath>

namespace kav::devices
{

namespace
{
uint16_t field(double v)
{
	return uint16_t(std::clamp(std::isfinite(v) ? v : 0.0, 0.0, 65535.0));
}
} // namespace

SimHottRx::SimHottRx(const char *path) : WiredPeer(path, kHottWiring, kRequestIntervalUs) {}

void SimHottRx::on_time_locked()
{
	schedule_locked(kRequestIntervalUs);
	const uint8_t request[2] = {0x80, kSensorIds[_next]};
	_next = (_next + 1) % 4;
	send_locked(request, sizeof(request));
}

SimHottGam::SimHottGam(const char *path) : WiredPeer(path, kHottWiring, kByteIntervalUs) {}

void SimHottGam::set_rpm(double rpm)
{
	kav::host::BigLockGuard lk(kav::host::big_lock());
	_rpm = rpm;
}

void SimHottGam::set_cut_after(size_t bytes)
{
	kav::host::BigLockGuard lk(kav::host::big_lock());
	_cut_after = bytes;
}

std::vector<uint8_t> SimHottGam::message(double voltage_v, double current_a, double temperature_c, double rpm)
{
	// start, sensor id, beeps, text id; temperatures at 16 and 17, rpm at 21, current at 28, main
	// voltage at 30 (units of 0.1), stop and the sum of the first 44 bytes
	std::vector<uint8_t> m(45, 0);
	m[0] = 0x7C;
	m[1] = 0x8D;
	m[3] = 0xD0;
	// The offset of 20 lets an unsigned byte reach down to -20 C: 25 C is sent as 45, and the 20
	// at index 17 means 0 C.
	m[16] = uint8_t(std::clamp(temperature_c + 20.0, 0.0, 255.0));
	m[17] = 20;
	// field cuts off the fraction, so 12.37 A gives 123. 6000 rpm gives 600, sent as 0x58 then
	// 0x02.
	const uint16_t values[3][2] = {{21, field(rpm / 10.0)}, {28, field(current_a * 10.0)}, {30, field(voltage_v * 10.0)}};

	for (const auto &v : values) {
		m[v[0]] = uint8_t(v[1]);
		m[v[0] + 1] = uint8_t(v[1] >> 8);
	}

	m[43] = 0x7D;
	uint8_t sum = 0;

	for (size_t i = 0; i < 44; i++) {
		sum = uint8_t(sum + m[i]);
	}

	m[44] = sum;
	return m;
}

void SimHottGam::on_heard_locked(const uint8_t *data, size_t len)
{
	for (size_t i = 0; i < len; i++) {
		// _last outlives the call, so a request split over two writes is still seen. One that
		// comes while a reply is pending is ignored.
		if (_last == 0x80 && data[i] == 0x8D && _sent >= _reply.size()) {
			const kav::world::Truth t = kav::world::World::instance().truth(kav::host::now());
			_reply = message(t.battery_voltage_v, t.battery_current_a, t.air_temperature_c, _rpm);

			if (_cut_after > 0 && _cut_after < _reply.size()) {
				_reply.resize(_cut_after);
			}

			_sent = 0;
			schedule_locked(kReplyDelayUs);
		}

		_last = data[i];
	}
}

void SimHottGam::on_time_locked()
{
	if (_sent < _reply.size()) {
		send_locked(&_reply[_sent++], 1);

		// Not re-armed after the last byte; the next request starts the timer again.
		if (_sent < _reply.size()) {
			schedule_locked(kByteIntervalUs);
		}
	}
}

} // namespace kav::devices
