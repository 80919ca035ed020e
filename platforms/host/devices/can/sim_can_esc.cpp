// Simulated DroneCAN ESCs (see kav_devices/sim_can_esc.h).

#include <kav_devices/sim_can_esc.h>

#include <world/world.h>

#include <cerrno>
#include <cmath>
#include <new>

namespace kav::devices
{

namespace dronecan_sim
{

// Appends a value in DroneCAN bit order: its low eight bits come first, and each group is written
// from its top bit down. 0x1234 in 16 bits becomes 0x34 0x12. A width that is not a multiple of 8
// ends with a shorter group, so 18 bits go as 8, 8 and 2.
void Bits::put(uint64_t value, unsigned bits)
{
	while (bits > 0) {
		const unsigned n = bits < 8 ? bits : 8;
		const unsigned chunk = unsigned(value & ((1u << n) - 1));

		for (int b = int(n) - 1; b >= 0; b--) {
			if (_pos % 8 == 0) {
				_bytes.push_back(0);
			}

			if (chunk & (1u << b)) {
				_bytes.back() |= uint8_t(0x80 >> (_pos % 8));
			}

			_pos++;
		}

		value >>= 8;
		bits -= n;
	}
}

// Reads back what Bits::put() writes and moves pos on by the given number of bits. Bits past the
// end of the payload read as 0.
uint64_t get_bits(const std::vector<uint8_t> &p, size_t &pos, unsigned bits)
{
	uint64_t value = 0;
	unsigned shift = 0;

	while (bits > 0) {
		const unsigned n = bits < 8 ? bits : 8;
		unsigned chunk = 0;

		for (unsigned b = 0; b < n; b++, pos++) {
			const bool bit = pos / 8 < p.size() && (p[pos / 8] & (0x80 >> (pos % 8)));
			chunk = (chunk << 1) | (bit ? 1u : 0u);
		}

		value |= uint64_t(chunk) << shift;
		shift += 8;
		bits -= n;
	}

	return value;
}

// Converts to IEEE half precision, rounding to the nearest step: 1.5 has exponent 0 and fraction
// 512, giving 0x3e00. Large values stop at 65504 (0x7bff) and don't become infinity.
uint16_t half_from_float(double v)
{
	const uint16_t sign = v < 0 ? 0x8000 : 0;
	double a = std::fabs(v);

	if (a >= 65504.0) {
		return uint16_t(sign | 0x7bff);
	}

	if (a < std::ldexp(1.0, -14)) {
		// Below the smallest normal number the exponent field is 0 and the fraction counts steps
		// of 2^-24.
		return uint16_t(sign | uint16_t(std::lround(a * std::ldexp(1.0, 24))));
	}

	int e = int(std::floor(std::log2(a)));
	long m = std::lround((a / std::ldexp(1.0, e) - 1.0) * 1024.0);

	// Rounding can carry into the exponent: 1.9999 gives a fraction of 1024, which becomes 2.0, or
	// 0x4000.
	if (m == 1024) {
		m = 0;
		e++;
	}

	return uint16_t(sign | ((e + 15) << 10) | m);
}

} // namespace dronecan_sim

SimCanEsc::SimCanEsc(uint8_t node_id, uint8_t esc_index, uint32_t bitrate) : SimDronecanNode(node_id, bitrate), _index(esc_index)
{
	name = "org.kav.sim_esc";
	_esc_status_event.callback = on_esc_status;
	_esc_status_event.arg = this;
}

SimCanEsc::~SimCanEsc()
{
	kav::host::BigLockGuard lk(kav::host::big_lock());
	// The event carries a pointer to this object and reschedules itself, so it has to be cancelled
	// here.
	kav::host::event_cancel_locked(&_esc_status_event);
}

void SimCanEsc::start_esc()
{
	start();
	kav::host::BigLockGuard lk(kav::host::big_lock());
	kav::host::event_schedule_locked(&_esc_status_event, kav::host::now() + kStatusPeriodUs);
}

void SimCanEsc::rx(const kav::chip::CanWireFrame &f, bool rate_ok)
{
	SimDronecanNode::rx(f, rate_ok);

	if (!rate_ok || !f.extended || f.remote || f.dlc < 1) {
		return;
	}

	// a message (not a service, not anonymous) of the RawCommand type
	const uint32_t id = f.id;
	const uint8_t source = uint8_t(id & 0x7f);

	if ((id & 0x80) || source == 0 || ((id >> 8) & 0xffff) != dronecan_sim::kRawCommandId) {
		return;
	}

	// The last data byte is the tail: start, end and toggle flags above a 5-bit transfer id. The
	// other bytes are payload.
	const uint8_t tail = f.data[f.dlc - 1];
	const bool start = tail & 0x80, end = tail & 0x40, toggle = tail & 0x20;
	const uint8_t tid = tail & 0x1f;
	const std::vector<uint8_t> bytes(f.data, f.data + f.dlc - 1);

	if (start && end) {
		_receiving = false;

		if (toggle) {
			_bad++;
			return;
		}

		command_transfer(bytes);
		return;
	}

	if (start) {
		// The first of several frames has a clear toggle and begins with the two CRC bytes, so
		// fewer than two bytes can't open a transfer.
		_receiving = !toggle && bytes.size() >= 2;
		_bad += _receiving ? 0 : 1;
		_source = source;
		_tid = tid;
		_toggle = true;
		_buf = bytes;
		return;
	}

	// A frame that doesn't continue the open transfer drops it and counts as bad. The size limit
	// is the CRC plus 35 bytes, room for 20 values of 14 bits.
	if (!_receiving || source != _source || tid != _tid || toggle != _toggle || _buf.size() + bytes.size() > 2 + 35) {
		_receiving = false;
		_bad++;
		return;
	}

	_buf.insert(_buf.end(), bytes.begin(), bytes.end());
	_toggle = !_toggle;

	if (end) {
		_receiving = false;
		// The CRC is sent low byte first and covers only the payload after it.
		const uint16_t crc = uint16_t(_buf[0] | (_buf[1] << 8));
		const std::vector<uint8_t> payload(_buf.begin() + 2, _buf.end());

		if (dronecan_sim::transfer_crc(dronecan_sim::kRawCommandSignature, payload.data(), payload.size()) != crc) {
			_bad++;
			return;
		}

		command_transfer(payload);
	}
}

void SimCanEsc::command_transfer(const std::vector<uint8_t> &payload)
{
	// int14 elements up to the end of the payload
	const size_t count = payload.size() * 8 / 14;

	// A command too short to reach this index changes nothing, so the earlier throttle keeps
	// ageing towards its timeout. Seven bytes hold four values, for indexes 0 to 3.
	if (_index >= count) {
		return;
	}

	size_t pos = size_t(_index) * 14;
	uint64_t raw = dronecan_sim::get_bits(payload, pos, 14);
	// Extends the sign of 14 bits: 0x3fff becomes -1. Negative values then give zero throttle, and
	// 8191 gives 1.0.
	const int value = (raw & 0x2000) ? int(raw) - 0x4000 : int(raw);
	_throttle = value <= 0 ? 0.0 : double(value) / 8191.0;
	_last_command_us = kav::host::now();
	_seen_command = true;
	_commands++;
}

// Gives the latest throttle while it is no older than kCommandTimeoutUs. On false the argument is
// left untouched, so callers must check the result or set a default.
bool SimCanEsc::command_locked(double &throttle) const
{
	if (!_seen_command || kav::host::now() > _last_command_us + kCommandTimeoutUs) {
		return false;
	}

	throttle = _throttle;
	return true;
}

void SimCanEsc::on_esc_status(void *arg)
{
	SimCanEsc *self = static_cast<SimCanEsc *>(arg);
	const uint64_t now = kav::host::now();
	double rpm = 0.0, current = 0.0;
	kav::world::World &world = kav::world::World::instance();

	// Without a rotor speed from the world, speed follows the commanded throttle, up to 10000 rpm,
	// and is 0 once the command is stale.
	if (!world.rotor(self->_index, rpm, current)) {
		double throttle = 0.0;
		rpm = self->command_locked(throttle) ? throttle * 10000.0 : 0.0;
	}

	const double voltage = world.flying() ? world.truth(now).battery_voltage_v : 16.0;
	double throttle = 0.0;
	const bool commanded = self->command_locked(throttle);
	long rpm_i = std::lround(rpm);
	// Limited to the signed 18-bit range, or the mask below would wrap a large speed to a wrong
	// one.
	rpm_i = rpm_i > 131071 ? 131071 : rpm_i < -131072 ? -131072 : rpm_i;

	// error_count u32, voltage, current, temperature f16, rpm int18, power_rating_pct u7, esc_index u5
	dronecan_sim::Bits b;
	b.put(0, 32);
	b.put(dronecan_sim::half_from_float(voltage), 16);
	b.put(dronecan_sim::half_from_float(current), 16);
	b.put(dronecan_sim::half_from_float(300.0), 16);
	b.put(uint64_t(rpm_i) & 0x3ffff, 18);
	b.put(commanded ? uint64_t(std::lround(throttle * 100.0)) : 0, 7);
	b.put(self->_index, 5);
	self->send_message_locked(16, dronecan_sim::kEscStatusId, dronecan_sim::kEscStatusSignature, b.bytes());
	kav::host::event_schedule_locked(&self->_esc_status_event, now + kStatusPeriodUs);
}

SimCanEscs &SimCanEscs::instance()
{
	static SimCanEscs escs;
	return escs;
}

// Creates and starts the ESCs that don't exist yet. If memory runs out, those already made stay
// attached, and a later call carries on from the gap.
int SimCanEscs::attach(CanBus &bus, uint32_t bitrate)
{
	for (int i = 0; i < kEscs; i++) {
		if (_escs[i] != nullptr) {
			continue;
		}

		_escs[i] = new (std::nothrow) SimCanEsc(uint8_t(kFirstNodeId + i), uint8_t(i), bitrate);

		if (_escs[i] == nullptr) {
			return -ENOMEM;
		}

		// The wire is set before the node joins the bus and starts sending.
		_escs[i]->set_wire(&bus);
		bus.attach(_escs[i]);
		_escs[i]->start_esc();
	}

	return 0;
}

bool SimCanEscs::command_locked(int output, double &throttle) const
{
	const SimCanEsc *e = esc(output);
	return e != nullptr && e->command_locked(throttle);
}

} // namespace kav::devices
