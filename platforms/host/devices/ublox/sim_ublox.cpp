/*
 * Simulates a u-blox receiver on a serial port. Bytes the host sends collect in a receive buffer,
 * which is cut into UBX and RTCM frames; UBX frames change the settings, RTCM frames feed the
 * correction state. Those settings decide whether an epoch event is pending, and each epoch takes
 * the world's true state, adds errors and builds the messages that are due. Output of every kind
 * goes through one queue, which a second event empties at the pace of the baud rate. Both events
 * hold a pointer to the object, so it has to stay in place while either is pending.
 */
#include <kav_devices/sim_ublox.h>

#include <world/world.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace kav::devices
{
namespace
{
// Ellipsoid semi-major axis in metres and squared eccentricity, from which epoch_locked gets the
// radii that turn metres into degrees.
constexpr double kA = 6378137.0;
constexpr double kE2 = 6.69437999014e-3;

// Copies bytewise, so off need not be aligned for T. The bytes land in the host's order, and UBX
// fields are little-endian, so the host must be too.
template<typename T>
void put(uint8_t *b, size_t off, T v) { std::memcpy(b + off, &v, sizeof(T)); }

template<typename T>
T get(const uint8_t *b, size_t off)
{
	T v;
	std::memcpy(&v, b + off, sizeof(T));
	return v;
}

// Turns days since 1 January 1970 into a Gregorian date. Years are counted from March, which puts
// the leap day last, and in eras of 400 years (146097 days). For z = 0 the shifted day is 719468:
// era 4, doe 135080, yoe 369, doy 306, mp 10, which gives 1 January and, with the +1 for months up
// to February, 1970.
void civil_from_days(int64_t z, int &y, unsigned &m, unsigned &d)
{
	z += 719468;
	const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
	const unsigned doe = unsigned(z - era * 146097);
	const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
	const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
	const unsigned mp = (5 * doy + 2) / 153;
	d = doy - (153 * mp + 2) / 5 + 1;
	m = mp < 10 ? mp + 3 : mp - 9;
	y = int(int64_t(yoe) + era * 400 + (m <= 2));
}

struct Satellite {
	uint8_t gnss_id, sv_id;
	int8_t elev;
	int16_t azim;
	uint8_t cno;
};

// A fixed sky: GPS and Galileo satellites above the horizon.
constexpr Satellite kSky[] = {
	{0, 2, 62, 45, 44}, {0, 5, 35, 120, 41}, {0, 7, 18, 200, 36}, {0, 9, 75, 300, 46}, {0, 13, 28, 260, 38},
	{0, 15, 50, 10, 43}, {0, 20, 12, 160, 31}, {0, 24, 40, 90, 42}, {0, 30, 22, 330, 37},
	{2, 3, 55, 70, 43}, {2, 8, 30, 180, 39}, {2, 13, 68, 240, 45}, {2, 21, 15, 20, 33}, {2, 26, 44, 130, 41},
};
constexpr uint8_t kSatellites = sizeof(kSky) / sizeof(kSky[0]);
} // namespace

SimUblox::SimUblox(const char *port, Generation generation) : _port(port), _generation(generation)
{
	_event.callback = on_epoch;
	_event.arg = this;
	_drain_event.callback = on_drain;
	_drain_event.arg = this;
	defaults();
}

// A pending event would call back into a destroyed object, so each one is cancelled; the two flags
// tell which are pending.
SimUblox::~SimUblox()
{
	if (_scheduled) {
		kav::host::event_cancel_locked(&_event);
	}

	if (_draining) {
		kav::host::event_cancel_locked(&_drain_event);
	}
}

// Leaves _baud, the output queue and pending events alone. Resetting _power_on_us makes the time
// to first fix start again, and clearing _rx drops bytes that followed the frame being handled.
void SimUblox::defaults()
{
	_meas_ms = 1000;
	_pvt_rate = 0;
	_dop_rate = 0;
	_sat_rate = 0;
	_rtcm_rate = 0;
	_relposned_rate = 0;
	_hpposllh_rate = 0;
	_nmea_out = true;
	_power_on_us = kav::host::now();
	_rx.clear();
}

// Takes the big lock itself, because schedule_locked expects it to be held already.
void SimUblox::power_on()
{
	kav::host::BigLockGuard lk(kav::host::big_lock());
	_power_on_us = kav::host::now();
	schedule_locked();
}

void SimUblox::reboot(uint32_t baudrate)
{
	defaults();
	_baud = baudrate;
}

// Wraps a payload in sync bytes, class, id, little-endian length and the two checksum bytes.
std::vector<uint8_t> SimUblox::frame(uint8_t cls, uint8_t id, const uint8_t *payload, size_t len)
{
	std::vector<uint8_t> f{0xB5, 0x62, cls, id, uint8_t(len & 0xFF), uint8_t(len >> 8)};
	f.insert(f.end(), payload, payload + len);
	uint8_t a = 0, b = 0;

	// The running sums start at index 2 because the sync bytes are not covered. An acknowledgement
	// of class 06 id 01 sums 05 01 02 00 06 01 and ends in 0F 38.
	for (size_t i = 2; i < f.size(); ++i) {
		a = uint8_t(a + f[i]);
		b = uint8_t(b + a);
	}

	f.push_back(a);
	f.push_back(b);
	return f;
}

void SimUblox::send(uint8_t cls, uint8_t id, const uint8_t *payload, size_t len)
{
	send_bytes(frame(cls, id, payload, len));
}

// Takes the bytes by value since it may overwrite them. With no line found for the port they are
// dropped. The rates are compared when bytes are queued, not when they go out.
void SimUblox::send_bytes(std::vector<uint8_t> f)
{
	kav::chip::SerialLine line{};

	if (!kav::chip::serial_line_locked(_port.c_str(), &line)) {
		return;
	}

	if (line.baudrate != _baud) {
		// sampled at the wrong rate: what arrives has nothing to do with what was sent
		for (auto &b : f) { b = uint8_t(_random()); }
	}

	_out.insert(_out.end(), f.begin(), f.end());

	// Only one drain event may be pending; while one is, new bytes just join the queue behind the
	// old ones.
	if (!_draining) {
		_draining = true;
		kav::host::event_schedule_locked(&_drain_event, kav::host::now());
	}
}

void SimUblox::on_drain(void *arg)
{
	// the line carries the bytes at its rate: a chunk, then the next one when it has gone out
	auto *self = static_cast<SimUblox *>(arg);
	constexpr size_t kChunk = 32;
	const size_t n = self->_out.size() < kChunk ? self->_out.size() : kChunk;
	const std::vector<uint8_t> chunk(self->_out.begin(), self->_out.begin() + long(n));
	self->_out.erase(self->_out.begin(), self->_out.begin() + long(n));
	// bytes the port has no room for are lost, as in a UART overrun
	kav::chip::serial_inject_locked(self->_port.c_str(), chunk.data(), chunk.size());

	// With the queue empty the chain of events ends, and the cleared flag lets the next send_bytes
	// start a new one.
	if (self->_out.empty()) {
		self->_draining = false;
		return;
	}

	// A byte takes ten bits on the line, with start and stop bit. At 115200 baud that is 86 us, so
	// a chunk of 32 waits 2752 us. A _baud of 0 counts as 9600 to avoid dividing by zero.
	const uint64_t byte_us = 10000000ULL / (self->_baud > 0 ? self->_baud : 9600);
	kav::host::event_schedule_locked(&self->_drain_event, kav::host::now() + n * byte_us);
}

// The payload names the message being answered, so the host can match the reply to its request.
void SimUblox::ack(uint8_t cls, uint8_t id, bool ok)
{
	const uint8_t p[2] = {cls, id};
	send(0x05, ok ? 0x01 : 0x00, p, 2);
}

// Takes bytes in pieces of any size. An incomplete frame stays in _rx until a later call brings
// the rest.
void SimUblox::on_tx(const uint8_t *data, size_t len)
{
	kav::chip::SerialLine line{};

	if (!kav::chip::serial_line_locked(_port.c_str(), &line) || line.baudrate != _baud) {
		_rx.clear();   // framing errors only
		return;
	}

	_rx.insert(_rx.end(), data, data + len);

	// Each turn skips to a possible frame start, then consumes a frame, drops one byte, or returns
	// to wait for more.
	while (true) {
		size_t start = 0;

		// Stops at the last byte even if it matches nothing, since a lone 0xB5 may be the first
		// half of the sync pair.
		while (start + 1 < _rx.size() && _rx[start] != 0xD3 && !(_rx[start] == 0xB5 && _rx[start + 1] == 0x62)) { ++start; }

		if (start > 0) {
			_rx.erase(_rx.begin(), _rx.begin() + long(start));
		}

		if (!_rx.empty() && _rx[0] == 0xD3) {
			if (!take_rtcm_frame()) {
				return;
			}

			continue;
		}

		if (_rx.size() < 8) {
			// A single leftover byte is worth keeping only as the start of a sync pair; 0xD3 was
			// dealt with above.
			if (_rx.size() == 1 && _rx[0] != 0xB5) { _rx.clear(); }

			return;
		}

		const size_t plen = size_t(_rx[4]) | size_t(_rx[5]) << 8;

		// A false sync could claim up to 65535 bytes and stall the parser while it waits for them.
		// Dropping just one byte lets the search go on inside the supposed frame.
		if (plen > 1024) {
			++_bad_frames;
			_rx.erase(_rx.begin());
			continue;
		}

		if (_rx.size() < plen + 8) {
			return;
		}

		uint8_t a = 0, b = 0;

		for (size_t i = 2; i < plen + 6; ++i) {
			a = uint8_t(a + _rx[i]);
			b = uint8_t(b + a);
		}

		if (a == _rx[plen + 6] && b == _rx[plen + 7]) {
			// The frame is copied out and removed before it is handled, because a reset clears _rx
			// during the call and the payload must not point into it.
			const std::vector<uint8_t> msg(_rx.begin(), _rx.begin() + long(plen + 8));
			_rx.erase(_rx.begin(), _rx.begin() + long(plen + 8));
			handle_frame(msg[2], msg[3], msg.data() + 6, plen);

		} else {
			++_bad_frames;
			// Only the first byte goes, as a good frame may begin within the bad one.
			_rx.erase(_rx.begin());
		}
	}
}

uint32_t SimUblox::crc24q(const uint8_t *data, size_t len)
{
	// RTCM 3: polynomial 0x1864CFB, table-free
	uint32_t crc = 0;

	for (size_t i = 0; i < len; ++i) {
		crc ^= uint32_t(data[i]) << 16;

		for (int k = 0; k < 8; ++k) {
			// The polynomial has bit 24 set, so the xor also clears the bit just shifted out and
			// crc stays within 24 bits.
			crc = (crc & 0x800000) ? (crc << 1) ^ 0x1864CFB : crc << 1;
		}
	}

	return crc & 0xFFFFFF;
}

// Returns false when more bytes are needed and true when it has shortened _rx, by a whole frame or
// by one byte; on_tx relies on that to know whether to go on. Expects _rx to start with 0xD3.
bool SimUblox::take_rtcm_frame()
{
	if (_rx.size() < 3) {
		return false;
	}

	// The length has 10 bits: the low two of byte 1, then byte 2. Three header bytes and three CRC
	// bytes make the frame plen + 6 long.
	const size_t plen = size_t(_rx[1] & 0x03) << 8 | _rx[2];

	if (_rx.size() < plen + 6) {
		return false;
	}

	const uint32_t crc = uint32_t(_rx[plen + 3]) << 16 | uint32_t(_rx[plen + 4]) << 8 | _rx[plen + 5];

	// The message type takes up the first 12 payload bits, so a payload under two bytes is refused
	// even if its CRC matches.
	if (plen < 2 || crc24q(_rx.data(), plen + 3) != crc) {
		_rx.erase(_rx.begin());   // not a frame: search on
		return true;
	}

	// Payload bytes 3E D0 give 0x3ED, type 1005.
	const uint16_t type = uint16_t(_rx[3] << 4 | _rx[4] >> 4);
	_rtcm_log.push_back(type);
	const uint64_t now = kav::host::now();

	// The first frame, or one after a gap longer than kCorrectionAgeUs, starts a new run of
	// corrections. epoch_locked measures the time to a fixed carrier solution from here, so a gap
	// sends the solution back to float.
	if (_last_rtcm_us == 0 || now - _last_rtcm_us > kCorrectionAgeUs) {
		_corrections_since_us = now;
	}

	_last_rtcm_us = now;
	_rx.erase(_rx.begin(), _rx.begin() + long(plen + 6));

	if (_rtcm_rate > 0) {
		// RXM-RTCM: version 2, CRC ok, message used
		uint8_t p[8] {};
		p[0] = 0x02;
		p[1] = 2 << 1;
		put<uint16_t>(p, 6, type);
		send(0x02, 0x32, p, sizeof(p));
	}

	return true;
}

// Answers the version poll, which has an empty payload, and otherwise handles only class 0x06,
// configuration. Other classes get no reply.
void SimUblox::handle_frame(uint8_t cls, uint8_t id, const uint8_t *payload, size_t len)
{
	if (cls == 0x0A && id == 0x04 && len == 0) {
		struct Identity {
			const char *sw, *hw, *fw, *prot, *mod;
		};
		// Indexed by the generation's numeric value, so the rows must keep the order of that enum.
		static const Identity kIdentity[] = {
			{"ROM CORE 3.01 (107888)", "00080000", "FWVER=SPG 3.01", "PROTVER=18.00", "MOD=NEO-M8N"},
			{"EXT CORE 4.04 (7f89f7)", "00190000", "FWVER=SPG 4.04", "PROTVER=32.01", "MOD=NEO-M9N"},
			{"ROM SPG 5.10 (7b202e)", "000A0000", "FWVER=SPG 5.10", "PROTVER=34.10", "MOD=MAX-M10S"},
			{"EXT CORE 1.00 (94e56e)", "00190000", "FWVER=HPG 1.32", "PROTVER=27.31", "MOD=ZED-F9P"},
		};
		const Identity &id = kIdentity[int(_generation)];
		// Fields sit at fixed offsets: 30 bytes of software version, 10 of hardware version, then
		// three extensions of 30 bytes at 40, 70 and 100. The zero fill pads each string.
		uint8_t ver[40 + 3 * 30] {};
		std::strcpy(reinterpret_cast<char *>(ver), id.sw);
		std::strcpy(reinterpret_cast<char *>(ver + 30), id.hw);
		std::strcpy(reinterpret_cast<char *>(ver + 40), id.fw);
		std::strcpy(reinterpret_cast<char *>(ver + 70), id.prot);
		std::strcpy(reinterpret_cast<char *>(ver + 100), id.mod);
		send(0x0A, 0x04, ver, sizeof(ver));
		return;
	}

	if (cls != 0x06) {
		return;
	}

	switch (id) {
	case 0x8A:   // CFG-VALSET
		if (_generation != Generation::M8) {
			handle_valset(payload, len);
		}

		// an M8 does not know the message and stays silent
		break;

	case 0x00: { // CFG-PRT
			// The payload may hold several 20-byte port blocks; only the first is read.
			if (len % 20 != 0 || len == 0) {
				ack(cls, id, false);
				break;
			}

			const uint32_t baud = get<uint32_t>(payload, 8);
			_nmea_out = (get<uint16_t>(payload, 14) & 0x02) != 0;
			// Acknowledged before _baud changes, so the reply is queued while the host still
			// listens at the old rate.
			ack(cls, id, true);

			if (baud >= 4800 && baud <= 921600) {
				_baud = baud;
			}

			break;
		}

	case 0x01:   // CFG-MSG
		handle_cfg_msg(payload, len);
		break;

	case 0x08:   // CFG-RATE
		// The 25 ms floor also keeps the period that schedule_locked divides by above zero.
		if (len == 6 && get<uint16_t>(payload, 0) >= 25) {
			_meas_ms = get<uint16_t>(payload, 0);
			ack(cls, id, true);
			schedule_locked();

		} else {
			ack(cls, id, false);
		}

		break;

	case 0x04:   // CFG-RST: restart with the configuration kept in RAM gone
		defaults();
		break;

	case 0x09:   // CFG-CFG
		// Acknowledged first, then reset to defaults whatever the masks in the payload say.
		ack(cls, id, len == 12 || len == 13);

		if (len == 12 || len == 13) {
			defaults();
		}

		break;

	case 0x24:   // CFG-NAV5
	case 0x3E:   // CFG-GNSS
		// The M8 alone accepts these two messages; the other generations refuse them.
		ack(cls, id, _generation == Generation::M8);
		break;

	default:
		ack(cls, id, false);
		break;
	}
}

void SimUblox::handle_cfg_msg(const uint8_t *payload, size_t len)
{
	if (len != 3 && len != 8) {
		ack(0x06, 0x01, false);
		return;
	}

	// Class and id are read as one little-endian number, so class 0x01 id 0x07 compares as 0x0701.
	// A message that matches none of the cases below is acknowledged without effect.
	const uint16_t msg = get<uint16_t>(payload, 0);
	const uint8_t rate = len == 3 ? payload[2] : payload[3];   // 8 bytes: per port, UART1 at 1

	if (msg == 0x0701) { _pvt_rate = rate; }
	else if (msg == 0x0401) { _dop_rate = rate; }
	else if (msg == 0x3501 || msg == 0x3001) { _sat_rate = rate; }

	ack(0x06, 0x01, true);
	schedule_locked();
}

// Works in two passes: the first cuts the payload into key and value pairs and checks them, the
// second applies them. A refused message therefore changes nothing. An empty list of pairs is
// acknowledged.
void SimUblox::handle_valset(const uint8_t *payload, size_t len)
{
	if (len < 4 || payload[0] != 0) {
		ack(0x06, 0x8A, false);
		return;
	}

	// check the whole message first: a bad pair refuses it all
	std::vector<std::pair<uint32_t, uint32_t>> pairs;
	size_t i = 4;

	while (i + 4 <= len) {
		const uint32_t key = get<uint32_t>(payload, i);
		// Bits 28 to 30 of a key give the size of its value: 0x10740002 has one byte, 0x30210001
		// two, 0x40520001 four. Other codes, 8-byte values among them, get length 0 and are
		// refused.
		const unsigned size_code = (key >> 28) & 7;
		const size_t vlen = size_code == 1 || size_code == 2 ? 1 : size_code == 3 ? 2 : size_code == 4 ? 4 : 0;

		if (vlen == 0 || i + 4 + vlen > len) {
			ack(0x06, 0x8A, false);
			return;
		}

		// Zeroed first because a short value fills only the low bytes.
		uint32_t value = 0;
		std::memcpy(&value, payload + i + 4, vlen);
		pairs.emplace_back(key, value);
		i += 4 + vlen;
	}

	// One to three bytes left over, too few for a key, refuse the message as well.
	if (i != len) {
		ack(0x06, 0x8A, false);
		return;
	}

	// The rate is held back until after the acknowledgement, wherever its key stands in the list,
	// so the reply still goes out at the old rate.
	uint32_t new_baud = 0;

	for (const auto &kv : pairs) {
		_valset_log.push_back(kv);

		switch (kv.first) {
		case 0x40520001: new_baud = kv.second; break;
		case 0x30210001: if (kv.second >= 25) { _meas_ms = uint16_t(kv.second); } break;
		case 0x20910007: _pvt_rate = uint8_t(kv.second); break;
		case 0x20910039: _dop_rate = uint8_t(kv.second); break;
		case 0x20910016: _sat_rate = uint8_t(kv.second); break;
		case 0x20910269: _rtcm_rate = uint8_t(kv.second); break;
		case 0x10740002: _nmea_out = kv.second != 0; break;
		case 0x2091008E: _relposned_rate = uint8_t(kv.second); break;
		case 0x20910034: _hpposllh_rate = uint8_t(kv.second); break;
		default: break;
		}
	}

	ack(0x06, 0x8A, true);

	if (new_baud >= 4800 && new_baud <= 921600) {
		_baud = new_baud;
	}

	schedule_locked();
}

// Keeps at most one epoch pending. A changed interval therefore takes effect only after the
// pending epoch has run.
void SimUblox::schedule_locked()
{
	if (_scheduled || (_pvt_rate == 0 && _dop_rate == 0 && _sat_rate == 0 && !_nmea_out)) {
		return;
	}

	_scheduled = true;
	const uint64_t now = kav::host::now();
	const uint64_t period = uint64_t(_meas_ms) * 1000;
	// Picks the next multiple of the period strictly after now, so an epoch cannot be planned
	// again for its own instant. With a period of 200000 us, both 1000000 and 1050000 lead to
	// 1200000.
	kav::host::event_schedule_locked(&_event, (now / period + 1) * period);
}

void SimUblox::on_epoch(void *arg)
{
	auto *self = static_cast<SimUblox *>(arg);
	// Cleared before rescheduling, or schedule_locked would take the epoch as still pending and
	// the chain would stop.
	self->_scheduled = false;
	self->epoch_locked();
	self->schedule_locked();
}

void SimUblox::epoch_locked()
{
	const uint64_t now = kav::host::now();
	// Counted even when a fault suppresses the output, so the rate divisors below keep their
	// phase.
	++_epoch_count;

	if (_fault == Fault::Silent) {
		return;
	}

	if (_fault == Fault::Garbage) {
		uint8_t junk[100];

		for (auto &b : junk) { b = uint8_t(_random()); }

		send_bytes(std::vector<uint8_t>(junk, junk + sizeof(junk)));
		return;
	}

	const kav::world::Truth t = kav::world::World::instance().truth(now);
	const bool lost = _fault == Fault::NoFix || kav::world::World::instance().fault_active(kav::world::FaultKind::Gnss);
	// The wait for a fix runs from _power_on_us, which defaults() also resets, so a reset loses
	// the fix for kTimeToFixUs.
	const bool fix = !lost && now - _power_on_us >= kTimeToFixUs;

	// the error model
	std::normal_distribution<double> unit(0.0, 1.0);
	// Zero on the first epoch. Silent and garbage epochs return above, so the first epoch after
	// them advances the drift over the whole gap.
	const double dt = _last_drift_us != 0 ? double(now - _last_drift_us) * 1e-6 : 0.0;
	_last_drift_us = now;
	const double scale[3] = {1.0, 1.0, kVertical};

	for (auto &w : _drift) { w.update(dt, _random); }

	// corrections received: a differential solution, and on the F9P a carrier solution, float at first and
	// fixed after kRtkFixUs, with centimetre errors
	const bool corrected = fix && _last_rtcm_us != 0 && now - _last_rtcm_us <= kCorrectionAgeUs;
	// 0 is no carrier solution, 1 float, 2 fixed.
	const uint8_t carrier = (corrected && _generation == Generation::F9P) ?
				(now - _corrections_since_us >= kRtkFixUs ? 2 : 1) : 0;
	// A fixed solution cancels drift and noise entirely; what remains is the small rtk term below,
	// 5 mm before the axis scale.
	const double error_scale = carrier == 2 ? 0.0 : carrier == 1 ? 0.3 : corrected ? 0.7 : 1.0;

	double err[3];
	double verr[3];

	for (int k = 0; k < 3; ++k) {
		const double rtk = carrier == 2 ? 0.005 * scale[k] * unit(_random) : 0.0;
		err[k] = _ideal ? 0.0 : error_scale * (_drift[k].value() + kNoiseH * scale[k] * unit(_random)) + rtk;
		verr[k] = _ideal ? 0.0 : kVelNoise * scale[k] * unit(_random);
	}

	// Added after the error model, so a jump also shows on an ideal receiver.
	err[0] += _jump_n;
	err[1] += _jump_e;

	const double lat = t.latitude_deg * M_PI / 180.0;
	const double s = std::sin(lat);
	// Gives the meridian radius r_n and the east-west radius r_e at this latitude. At the equator
	// r_n is about 6335439 m, so an error of 1 m north shifts the latitude by about 9.04e-6
	// degrees.
	const double w = std::sqrt(1.0 - kE2 * s * s);
	const double r_n = kA * (1.0 - kE2) / (w * w * w);
	const double r_e = kA / w;
	const double lat_deg = t.latitude_deg + err[0] / r_n * 180.0 / M_PI;
	const double lon_deg = t.longitude_deg + err[1] / (r_e * std::cos(lat)) * 180.0 / M_PI;
	// The errors are in north, east, down order, hence the minus for altitude.
	const double alt = t.altitude_m - err[2];
	const double vn = t.velocity_ned(0) + verr[0];
	const double ve = t.velocity_ned(1) + verr[1];
	const double vd = t.velocity_ned(2) + verr[2];

	// Keeps the truth without the errors, along with whether there was a fix.
	_last = Epoch{now, t.latitude_deg, t.longitude_deg, t.altitude_m, t.velocity_ned(0), t.velocity_ned(1),
		      t.velocity_ned(2), fix};

	// receiver time
	const uint64_t utc_us = uint64_t(kUtcStart) * 1000000ULL + now;
	const int64_t secs = int64_t(utc_us / 1000000ULL);
	const int32_t nano = int32_t((utc_us % 1000000ULL) * 1000);
	int year;
	unsigned month, day;
	civil_from_days(secs / 86400, year, month, day);
	const int64_t sod = secs % 86400;
	// Moves from Unix time to GPS time, which counts from 6 January 1980 and runs 18 leap seconds
	// ahead of UTC. The remainder by 604800 is the time of week.
	const int64_t gps_secs = secs - 315964800 + 18;
	const uint32_t itow = uint32_t((gps_secs % 604800) * 1000 + int64_t(nano / 1000000));
	const bool time_valid = now - _power_on_us >= 1000000;

	// The reported accuracy shrinks with error_scale as the errors do. That scale is zero for a
	// fixed carrier solution, which therefore needs a figure of its own.
	const double h_acc = carrier == 2 ? 0.014 : std::sqrt(kNoiseH * kNoiseH + kDriftH * kDriftH) * 1.5 * error_scale;

	if (_nmea_out) {
		send_nmea(NmeaEpoch{fix, lat_deg, lon_deg, alt, vn, ve, h_acc, sod, nano, year, month, day});
	}

	// A rate of n sends on every nth epoch. Zero means off and has to be tested first, as the
	// remainder would divide by it.
	if (_pvt_rate > 0 && _epoch_count % _pvt_rate == 0) {
		uint8_t p[92] {};
		put<uint32_t>(p, 0, itow);
		put<uint16_t>(p, 4, uint16_t(year));
		p[6] = uint8_t(month);
		p[7] = uint8_t(day);
		p[8] = uint8_t(sod / 3600);
		p[9] = uint8_t(sod / 60 % 60);
		p[10] = uint8_t(sod % 60);
		p[11] = time_valid ? (fix ? 0x07 : 0x03) : 0x00;
		put<uint32_t>(p, 12, fix ? 30 : 1000000);
		put<int32_t>(p, 16, nano);
		p[20] = fix ? 3 : 0;
		// Bit 0 is a valid fix, bit 1 a differential solution and bits 6 and 7 the carrier state:
		// a fixed carrier solution gives 0x83.
		p[21] = fix ? uint8_t(0x01 | (corrected ? 0x02 : 0x00) | carrier << 6) : 0x00;
		p[22] = 0xE0;
		p[23] = fix ? kSatellites : 0;
		put<int32_t>(p, 24, int32_t(std::lround(lon_deg * 1e7)));
		put<int32_t>(p, 28, int32_t(std::lround(lat_deg * 1e7)));
		// The first height is above the ellipsoid, the second above mean sea level; both are in
		// millimetres.
		put<int32_t>(p, 32, int32_t(std::lround((alt + kGeoidSeparationM) * 1e3)));
		put<int32_t>(p, 36, int32_t(std::lround(alt * 1e3)));
		put<uint32_t>(p, 40, fix ? uint32_t(h_acc * 1e3) : 4294967295u);
		put<uint32_t>(p, 44, fix ? uint32_t(h_acc * 1.5e3) : 3750000000u);

		if (fix) {
			put<int32_t>(p, 48, int32_t(std::lround(vn * 1e3)));
			put<int32_t>(p, 52, int32_t(std::lround(ve * 1e3)));
			put<int32_t>(p, 56, int32_t(std::lround(vd * 1e3)));
			const double gspeed = std::sqrt(vn * vn + ve * ve);
			put<int32_t>(p, 60, int32_t(std::lround(gspeed * 1e3)));
			double course = std::atan2(ve, vn) * 180.0 / M_PI;

			// atan2 gives -180 to 180 while the course runs from 0 to 360, so -90 becomes 270.
			if (course < 0) { course += 360.0; }

			put<int32_t>(p, 64, int32_t(std::lround(course * 1e5)));
		}

		put<uint32_t>(p, 68, fix ? uint32_t(kVelNoise * 3e3) : 20000);
		put<uint32_t>(p, 72, fix ? 5000000 : 18000000);
		put<uint16_t>(p, 76, fix ? 90 : 9999);
		send(0x01, 0x07, p, sizeof(p));
	}

	if (_generation == Generation::F9P && _hpposllh_rate > 0 && _epoch_count % _hpposllh_rate == 0) {
		uint8_t p[36] {};
		put<uint32_t>(p, 4, itow);
		const double lon_1e7 = lon_deg * 1e7, lat_1e7 = lat_deg * 1e7;
		const double height_mm = (alt + kGeoidSeparationM) * 1e3, msl_mm = alt * 1e3;
		// Each value is split into a whole part and a signed remainder byte. Truncating toward
		// zero gives both the same sign: -1234567.89 goes out as -1234567 and -89, and the host
		// adds them up.
		put<int32_t>(p, 8, int32_t(std::trunc(lon_1e7)));
		put<int32_t>(p, 12, int32_t(std::trunc(lat_1e7)));
		put<int32_t>(p, 16, int32_t(std::trunc(height_mm)));
		put<int32_t>(p, 20, int32_t(std::trunc(msl_mm)));
		p[24] = uint8_t(int8_t(std::lround((lon_1e7 - std::trunc(lon_1e7)) * 100.0)));
		p[25] = uint8_t(int8_t(std::lround((lat_1e7 - std::trunc(lat_1e7)) * 100.0)));
		p[26] = uint8_t(int8_t(std::lround((height_mm - std::trunc(height_mm)) * 10.0)));
		p[27] = uint8_t(int8_t(std::lround((msl_mm - std::trunc(msl_mm)) * 10.0)));
		put<uint32_t>(p, 28, uint32_t(h_acc * 1e4));
		put<uint32_t>(p, 32, uint32_t(h_acc * 1.5e4));
		send(0x01, 0x14, p, sizeof(p));
	}

	if (_generation == Generation::F9P && _relposned_rate > 0 && _epoch_count % _relposned_rate == 0) {
		send_relposned(fix, itow, t);
	}

	if (_dop_rate > 0 && _epoch_count % _dop_rate == 0) {
		uint8_t p[18] {};
		put<uint32_t>(p, 0, itow);
		// In hundredths: 150 stands for 1.50, the same figure the GSA sentence gives.
		const uint16_t pdop = fix ? 150 : 9999;
		put<uint16_t>(p, 4, pdop);
		put<uint16_t>(p, 6, pdop);
		put<uint16_t>(p, 8, pdop);
		put<uint16_t>(p, 10, fix ? 120 : 9999);
		put<uint16_t>(p, 12, fix ? 90 : 9999);
		put<uint16_t>(p, 14, fix ? 70 : 9999);
		put<uint16_t>(p, 16, fix ? 50 : 9999);
		send(0x01, 0x04, p, sizeof(p));
	}

	if (_sat_rate > 0 && _epoch_count % _sat_rate == 0) {
		const uint8_t n = fix ? kSatellites : 0;
		// An 8-byte header and 12 bytes per satellite: 176 bytes for the 14 in kSky, or the header
		// alone without a fix.
		std::vector<uint8_t> p(8 + 12 * size_t(n), 0);
		put<uint32_t>(p.data(), 0, itow);
		p[4] = 1;
		p[5] = n;

		for (uint8_t k = 0; k < n; ++k) {
			uint8_t *r = p.data() + 8 + 12 * k;
			r[0] = kSky[k].gnss_id;
			r[1] = kSky[k].sv_id;
			r[2] = kSky[k].cno;
			r[3] = uint8_t(kSky[k].elev);
			put<int16_t>(r, 4, kSky[k].azim);
			put<uint32_t>(r, 8, 0x0000000F | (1u << 3));
		}

		send(0x01, 0x35, p.data(), p.size());
	}
}

namespace
{
std::string nmea_sentence(const std::string &body)
{
	uint8_t cs = 0;

	// Starts at 1 because the checksum leaves out the leading $.
	for (size_t i = 1; i < body.size(); ++i) { cs ^= uint8_t(body[i]); }

	char tail[8];
	std::snprintf(tail, sizeof(tail), "*%02X\r\n", cs);
	return body + tail;
}

// Degrees as ddmm.mmmmm (latitude) or dddmm.mmmmm (longitude) with the hemisphere letter.
std::string nmea_angle(double deg, bool latitude)
{
	const char hemisphere = latitude ? (deg < 0 ? 'S' : 'N') : (deg < 0 ? 'W' : 'E');
	deg = std::fabs(deg);
	int whole = int(deg);
	double minutes = (deg - whole) * 60.0;

	// Catches minutes that would round up to 60.00000: 47.9999999999 becomes 48 degrees and 0
	// minutes instead of printing 4760.00000.
	if (minutes >= 59.999995) {
		minutes = 0.0;
		++whole;
	}

	char buf[32];
	// The zero padding keeps the columns fixed: latitude 47.5 prints as 4730.00000,N and longitude
	// -8.25 as 00815.00000,W.
	std::snprintf(buf, sizeof(buf), latitude ? "%02d%08.5f,%c" : "%03d%08.5f,%c", whole, minutes, hemisphere);
	return buf;
}
} // namespace

void SimUblox::send_relposned(bool fix, uint32_t itow, const kav::world::Truth &t)
{
	// the rover antenna kBaselineM ahead of the base along body x, in NED
	const double w = t.attitude.w(), x = t.attitude.x(), y = t.attitude.y(), z = t.attitude.z();
	// This is the first column of the attitude's rotation matrix times the baseline. Level and
	// facing east, w and z are both 0.7071, which gives (0, kBaselineM, 0) and a heading of 90.
	const double rel[3] = {kBaselineM * (1.0 - 2.0 * (y * y + z * z)), kBaselineM * 2.0 * (x * y + w * z),
			       kBaselineM * 2.0 * (x * z - w * y)
			      };
	double heading = std::atan2(rel[1], rel[0]) * 180.0 / M_PI;

	if (heading < 0) { heading += 360.0; }

	uint8_t p[64] {};
	p[0] = 0x01;   // version
	put<uint16_t>(p, 2, 0);
	put<uint32_t>(p, 4, itow);

	for (int k = 0; k < 3; ++k) {
		const double cm = rel[k] * 100.0;
		// Whole centimetres and a signed remainder go in separate fields: 123.45 cm is sent as 123
		// and 45.
		const int32_t whole = int32_t(std::trunc(cm));
		put<int32_t>(p, 8 + 4 * k, whole);
		p[32 + k] = uint8_t(int8_t(std::lround((cm - whole) * 100.0)));   // 0.1 mm
		put<uint32_t>(p, 36 + 4 * k, 50);   // 5 mm
	}

	const double length_cm = kBaselineM * 100.0;
	put<int32_t>(p, 20, int32_t(length_cm));
	put<int32_t>(p, 24, int32_t(std::lround(heading * 1e5)));
	put<uint32_t>(p, 48, 70);
	put<uint32_t>(p, 52, 30000);   // 0.3 deg
	// gnssFixOK, diffSoln, relPosValid, carrier fixed, isMoving, relPosHeadingValid
	put<uint32_t>(p, 60, fix ? (1u | 1u << 1 | 1u << 2 | 1u << 4 | 1u << 5 | 1u << 8) : 0u);
	send(0x01, 0x3C, p, sizeof(p));
}

// Gathers all sentences of the epoch in one string and queues them with a single send_bytes call.
void SimUblox::send_nmea(const NmeaEpoch &e)
{
	// the default NMEA output of a u-blox receiver (GGA, GLL, GSA, GSV, RMC, VTG), and GST
	char t[16];
	const int cs = int(e.nano / 10000000);
	std::snprintf(t, sizeof(t), "%02d%02d%02d.%02d", int(e.sod / 3600), int(e.sod / 60 % 60), int(e.sod % 60), cs);
	char date[8];
	std::snprintf(date, sizeof(date), "%02u%02u%02d", e.day, e.month, e.year % 100);
	// nmea_angle returns the angle and the hemisphere with a comma between them, so a lone comma
	// keeps both fields present but empty.
	const std::string lat = e.fix ? nmea_angle(e.latitude_deg, true) : ",";
	const std::string lon = e.fix ? nmea_angle(e.longitude_deg, false) : ",";
	const double speed_kn = std::sqrt(e.vel_n * e.vel_n + e.vel_e * e.vel_e) / 0.514444;
	double track = std::atan2(e.vel_e, e.vel_n) * 180.0 / M_PI;

	if (track < 0) { track += 360.0; }

	// Stay empty without a fix, which leaves their fields blank in the sentences below.
	char alt[24] = "", course[16] = "";

	if (e.fix) {
		std::snprintf(alt, sizeof(alt), "%.1f", e.altitude_msl_m);
		std::snprintf(course, sizeof(course), "%.2f", track);
	}

	char buf[256];
	std::string out;
	std::snprintf(buf, sizeof(buf), "$GNGGA,%s,%s,%s,%d,%02d,%.2f,%s,M,%.1f,M,,", t, lat.c_str(), lon.c_str(),
		      e.fix ? 1 : 0, e.fix ? kSatellites : 0, e.fix ? 0.9 : 99.99, alt, kGeoidSeparationM);
	out += nmea_sentence(buf);
	std::snprintf(buf, sizeof(buf), "$GNGLL,%s,%s,%s,%c,%c", lat.c_str(), lon.c_str(), t, e.fix ? 'A' : 'V',
		      e.fix ? 'A' : 'N');
	out += nmea_sentence(buf);
	std::string gsa = std::string("$GNGSA,A,") + (e.fix ? "3" : "1");

	// GSA has twelve satellite fields, so twelve commas are written whatever the number in use.
	// The nine GPS entries come first in kSky and fill nine fields; the last three stay empty.
	for (int k = 0; k < 12; ++k) {
		gsa += ",";

		if (e.fix && k < kSatellites && kSky[k].gnss_id == 0) { gsa += std::to_string(kSky[k].sv_id); }
	}

	gsa += e.fix ? ",1.50,0.90,1.20,1" : ",99.99,99.99,99.99,1";
	out += nmea_sentence(gsa);

	for (uint8_t system : {uint8_t(0), uint8_t(2)}) {
		std::vector<const Satellite *> sats;

		for (const Satellite &s : kSky) {
			if (s.gnss_id == system && e.fix) { sats.push_back(&s); }
		}

		// A GSV sentence holds up to four satellites: nine GPS need three sentences, five Galileo
		// two. With none, one sentence still goes out to report zero.
		const size_t total = sats.empty() ? 1 : (sats.size() + 3) / 4;

		for (size_t n = 0; n < total; ++n) {
			std::snprintf(buf, sizeof(buf), "$%sGSV,%zu,%zu,%02zu", system == 0 ? "GP" : "GA", total, n + 1, sats.size());
			std::string gsv = buf;

			for (size_t j = 4 * n; j < sats.size() && j < 4 * n + 4; ++j) {
				std::snprintf(buf, sizeof(buf), ",%02u,%02d,%03d,%02u", sats[j]->sv_id, sats[j]->elev, sats[j]->azim, sats[j]->cno);
				gsv += buf;
			}

			out += nmea_sentence(gsv);
		}
	}

	std::snprintf(buf, sizeof(buf), "$GNRMC,%s,%c,%s,%s,%.3f,%s,%s,,,%c", t, e.fix ? 'A' : 'V', lat.c_str(),
		      lon.c_str(), speed_kn, course, date, e.fix ? 'A' : 'N');
	out += nmea_sentence(buf);
	std::snprintf(buf, sizeof(buf), "$GNVTG,%s,T,,M,%.3f,N,%.3f,K,%c", course, speed_kn, speed_kn * 1.852,
		      e.fix ? 'A' : 'N');
	out += nmea_sentence(buf);
	// Splits the horizontal accuracy evenly between latitude and longitude, so the two combine to
	// h_acc again.
	std::snprintf(buf, sizeof(buf), "$GNGST,%s,1.0,,,,%.2f,%.2f,%.2f", t, e.h_acc / std::sqrt(2.0), e.h_acc / std::sqrt(2.0),
		      e.h_acc * 1.5);
	out += nmea_sentence(buf);
	send_bytes(std::vector<uint8_t>(out.begin(), out.end()));
}

} // namespace kav::devices
