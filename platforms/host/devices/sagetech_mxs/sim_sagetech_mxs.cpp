/*
 * Simulates a serial transponder that takes configuration messages and reports the simulated
 * world's air traffic. Received bytes collect in on_tx() until a frame passes its checksum;
 * handle_frame() then records it, applies its settings and acknowledges it. Separately,
 * on_time_locked() runs on a schedule and sends traffic reports shaped by the last recorded 0x0B
 * request, so none go out before one arrives. Both directions need matching serial line settings,
 * and both kinds of outgoing frame draw their ids from one counter.
 */
#include <kav_devices/sim_sagetech_mxs.h>

#include <world/world.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kav::devices
{

namespace
{
constexpr double kKnotsPerMs = 1.0 / 0.514444;
constexpr double kFeetPerMetre = 1.0 / 0.3048;
constexpr uint8_t kStateVectorBit = 0x01;
constexpr uint8_t kModeStatusBit = 0x02;
constexpr int kModeStatusEvery = 5;

// Sums the first n bytes modulo 256, which is the frame checksum.
uint8_t sum(const std::vector<uint8_t> &b, size_t n)
{
	uint8_t s = 0;

	for (size_t i = 0; i < n; i++) {
		s = uint8_t(s + b[i]);
	}

	return s;
}

// High byte first; a negative value keeps its two's complement low bits, so -2 becomes FF FE.
void put16(std::vector<uint8_t> &b, int32_t v)
{
	b.push_back(uint8_t(v >> 8));
	b.push_back(uint8_t(v));
}

void put24(std::vector<uint8_t> &b, int32_t v)
{
	b.push_back(uint8_t(v >> 16));
	put16(b, v);
}

// Limits the value first, because put16() would silently wrap a larger one.
int32_t clamp_s16(double v) { return int32_t(std::lround(std::clamp(v, -32768.0, 32767.0))); }

// What the factory installed: address 0xC0FFEE, "MXS", emitter set 1 code 4, size 1.
std::vector<uint8_t> factory_installation()
{
	std::vector<uint8_t> p(36, 0);
	p[0] = 0xC0;
	p[1] = 0xFF;
	p[2] = 0xEE;
	std::memcpy(&p[3], "MXS    ", 7);
	p[12] = 7;
	p[13] = 5;
	p[25] = 1;
	p[26] = 4;
	p[27] = 1;
	return p;
}
} // namespace

SimSagetechMxs::SimSagetechMxs(const char *path) : ScheduledPeer(path, kReportIntervalUs),
	_installation(factory_installation()), _flight_id{'M', 'X', 'S', ' ', ' ', ' ', ' ', ' ', 0, 0, 0, 0}
{
}

SimSagetechMxs::~SimSagetechMxs()
{
	// Called here while this class's members still exist; the base destructor runs only after they
	// are gone.
	stop();
}

bool SimSagetechMxs::heard_locked() const
{
	kav::chip::SerialLine line{};
	return kav::chip::serial_line_locked(path(), &line) && line.baudrate == kBaudrate && line.bits == 8
	       && line.parity == 0;
}

void SimSagetechMxs::reply(uint8_t type, const std::vector<uint8_t> &payload)
{
	// The fourth byte holds the payload length alone, and the checksum covers everything before
	// it, start byte included.
	std::vector<uint8_t> f{0xAA, type, ++_reply_id, uint8_t(payload.size())};
	f.insert(f.end(), payload.begin(), payload.end());
	f.push_back(sum(f, f.size()));
	kav::chip::serial_inject_locked(path(), f.data(), f.size());
}

void SimSagetechMxs::on_tx(const uint8_t *data, size_t len)
{
	if (!heard_locked()) {
		return;
	}

	for (size_t i = 0; i < len; i++) {
		if (_pending.empty() && data[i] != 0xAA) {
			continue;
		}

		_pending.push_back(data[i]);

		// A frame is its payload plus five bytes: four of header and one checksum. A length byte
		// of 36 therefore completes at 41 bytes.
		if (_pending.size() < 4 || _pending.size() < size_t(_pending[3]) + 5) {
			continue;
		}

		if (sum(_pending, _pending.size() - 1) == _pending.back()) {
			handle_frame(_pending);
			_pending.clear();

		} else {
			// drop the start byte and look for the next one in what came after it
			_rx.checksum_errors++;
			// Copied out before the clear because on_tx() refills _pending. Each retry has at
			// least one byte less, so the recursion ends, and a good frame that began inside the
			// damaged one is still found.
			std::vector<uint8_t> rest(_pending.begin() + 1, _pending.end());
			_pending.clear();
			on_tx(rest.data(), rest.size());
		}
	}
}

void SimSagetechMxs::handle_frame(const std::vector<uint8_t> &f)
{
	const uint8_t type = f[1];
	_rx.messages[type]++;
	_rx.last[type] = f;

	// Silence comes after the recording, so messages are still counted and kept, but they change
	// no settings and get no answer.
	if (_silent) {
		return;
	}

	switch (type) {
	case 0x01:   // installation
		// Payload starts at f[4]; only a block of exactly 36 bytes replaces the stored one, so
		// later replies keep that size.
		if (f[3] == 36) {
			_installation.assign(f.begin() + 4, f.begin() + 40);
		}

		break;

	case 0x02:   // flight id
		if (f[3] >= 8) {
			_flight_id.assign(f.begin() + 4, f.begin() + 4 + f[3]);
		}

		break;

	case 0x03:   // operating
		if (f[3] >= 3) {
			// Two bits are kept because the acknowledgement puts them in bits 6 and 7: mode 2
			// appears as 0x80.
			_op_mode = f[6] & 0x03;
		}

		break;

	default:
		break;
	}

	// altitude not available
	reply(0x80, {type, f[2], uint8_t((_failures & 0x03) | (_op_mode << 6)), 0x80, 0x00, 0x00});

	// The requested number is the type of the reply, 129 being 0x81 and 130 being 0x82. It follows
	// the acknowledgement.
	if (type == 0x05 && f[3] >= 1 && f[4] == 129) {
		reply(0x81, _installation);

	} else if (type == 0x05 && f[3] >= 1 && f[4] == 130) {
		reply(0x82, _flight_id);
	}
}

std::vector<uint8_t> SimSagetechMxs::reports_locked(bool with_mode_status)
{
	std::vector<uint8_t> out;
	const std::vector<uint8_t> &request = _rx.last[0x0B];

	// The size check guards the reads of request[4] to request[10] and also covers the case of no
	// request yet.
	if (request.size() < 12 || (request[10] & kStateVectorBit) == 0) {
		return out;
	}

	const uint8_t port = request[4] >> 6;

	if (port != 0 && port != 1) {
		return out;   // sent to COM1, which is not on this line
	}

	const size_t max_targets = size_t((request[5] << 8) | request[6]);
	// Time in 1/128 s, multiplied before dividing to keep the fraction; as 16 bits it wraps every
	// 512 s.
	const uint16_t toa = uint16_t(uint64_t(kav::host::now()) * 128 / 1000000);
	const std::vector<kav::world::TrafficTruth> traffic = kav::world::World::instance().traffic(kav::host::now());

	for (size_t i = 0; i < traffic.size() && i < max_targets; i++) {
		const kav::world::TrafficTruth &a = traffic[i];
		// airborne: times of applicability and position; geometric altitude, velocity, barometric
		// altitude, vertical rate; all valid
		std::vector<uint8_t> p{0x1F, 0x80 | 0x40 | 0x08 | 0x04, 0x00, 0x80 | 0x40 | 0x20 | 0x04 | 0x02, 0x00};
		put24(p, int32_t(a.icao));
		p.push_back(2);   // ICAO address

		for (int k = 0; k < 3; k++) {
			put16(p, toa);
		}

		// Angles are scaled so that 180 degrees is 2^23: 45 degrees becomes 2097152.
		put24(p, int32_t(std::lround(a.latitude_deg * 8388608.0 / 180.0)));
		put24(p, int32_t(std::lround(a.longitude_deg * 8388608.0 / 180.0)));
		// Altitude is in 1/64 ft, so 100 m becomes 20997.
		const int32_t alt_64ft = int32_t(std::lround(a.altitude_m * kFeetPerMetre * 64.0));
		put24(p, alt_64ft);
		// Speed is in eighths of a knot: 100 m/s becomes 1555.
		put16(p, clamp_s16(a.velocity_ned(0) * kKnotsPerMs * 8.0));
		put16(p, clamp_s16(a.velocity_ned(1) * kKnotsPerMs * 8.0));
		put24(p, alt_64ft);
		// The third velocity component points down, so it is negated to give climb in feet per
		// minute: -5 m/s becomes 984.
		put16(p, clamp_s16(-a.velocity_ned(2) * kFeetPerMetre * 60.0));

		std::vector<uint8_t> f{0xAA, 0x91, ++_reply_id, uint8_t(p.size())};
		f.insert(f.end(), p.begin(), p.end());
		f.push_back(sum(f, f.size()));
		out.insert(out.end(), f.begin(), f.end());

		if (with_mode_status && (request[10] & kModeStatusBit) != 0) {
			std::vector<uint8_t> m{0x02, 0x00, 0x00, 0x00};
			put24(m, int32_t(a.icao));
			m.push_back(2);
			char callsign[9];
			// Pads or cuts the callsign to eight characters; the ninth byte is the terminator and
			// is not sent.
			std::snprintf(callsign, sizeof(callsign), "%-8s", a.callsign.c_str());
			m.insert(m.end(), callsign, callsign + 8);
			std::vector<uint8_t> g{0xAA, 0x92, ++_reply_id, uint8_t(m.size())};
			g.insert(g.end(), m.begin(), m.end());
			g.push_back(sum(g, g.size()));
			out.insert(out.end(), g.begin(), g.end());
		}
	}

	return out;
}

void SimSagetechMxs::on_time_locked()
{
	// Rescheduled before any check, so the timer keeps going while silent or on a mismatched line.
	schedule_locked(kReportIntervalUs);

	if (heard_locked() && !_silent) {
		// Mode status goes along on ticks 0, 5, 10 and so on; ticks that send nothing are counted
		// too.
		const std::vector<uint8_t> bytes = reports_locked(_report_count % kModeStatusEvery == 0);
		kav::chip::serial_inject_locked(path(), bytes.data(), bytes.size());
	}

	_report_count++;
}

} // namespace kav::devices
