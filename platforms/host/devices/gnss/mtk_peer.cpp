// The MTK binary firmware's dialogue of the simulated receiver.

#include <kav_devices/nmea_text.h>
#include <kav_devices/sim_gnss_receiver.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace kav::devices
{
namespace
{
template<typename T>
void put(uint8_t *b, size_t off, T v) { std::memcpy(b + off, &v, sizeof(T)); }
} // namespace

// Commands change only the state that mtk_epoch reads; no reply is sent. Other sentences with a
// good checksum are ignored.
void SimGnssReceiver::mtk_command(const std::string &line)
{
	std::string body;

	if (!nmea_body(line, body)) {
		return;   // a sentence with a bad checksum is not taken
	}

	if (body.rfind("$PMTK220,", 0) == 0) {
		const int ms = std::atoi(body.c_str() + 9);

		// A value out of range, or text that atoi reads as 0, leaves the old period in place. The
		// lower bound also keeps 0 out of the modulo in mtk_epoch.
		if (ms >= 100 && ms <= 10000) { _period_ms = uint32_t(ms); }

	} else if (body.rfind("$PGCMD,16,", 0) == 0) {
		_binary = true;
	}
}

void SimGnssReceiver::mtk_epoch(const Report &r)
{
	if (!_binary || r.time_ms % _period_ms != 0) {
		return;
	}

	const bool rev16 = _part.protocol == Protocol::Mtk16;
	// The older revision carries degrees times 1e6, the newer times 1e7; 180 degrees at 1e7 is
	// 1.8e9, which still fits in an int32.
	const double scale = rev16 ? 1e6 : 1e7;
	// Two lead bytes, the 33 bytes d[0] to d[32] that the checksum covers, and two checksum bytes.
	uint8_t p[37] {};
	p[0] = rev16 ? 0xD0 : 0xD1;
	p[1] = 0xDD;
	uint8_t *d = p + 2;
	d[0] = 33;   // payload length
	put<int32_t>(d, 1, r.fix ? int32_t(std::lround(r.sol.latitude_deg * scale)) : 0);
	put<int32_t>(d, 5, r.fix ? int32_t(std::lround(r.sol.longitude_deg * scale)) : 0);
	put<uint32_t>(d, 9, r.fix ? uint32_t(std::lround(r.sol.altitude_msl_m * 100.0)) : 0);
	const double speed = std::sqrt(r.sol.vel_n * r.sol.vel_n + r.sol.vel_e * r.sol.vel_e);
	double course = std::atan2(r.sol.vel_e, r.sol.vel_n) * 180.0 / M_PI;

	if (course < 0) { course += 360.0; }

	put<uint32_t>(d, 13, r.fix ? uint32_t(std::lround(speed * 100.0)) : 0);
	put<int32_t>(d, 17, r.fix ? int32_t(std::lround(course * 100.0)) : 0);
	d[21] = r.fix ? uint8_t(sizeof(kGnssSky) / sizeof(kGnssSky[0])) : 0;
	d[22] = r.fix ? 3 : 1;
	// The date reads as ddmmyy: 5 March 2024 gives 50324.
	put<uint32_t>(d, 23, r.utc.day * 10000 + r.utc.month * 100 + unsigned(r.utc.year % 100));
	const int64_t sod = r.utc.sod;
	// The time reads as hhmmss followed by milliseconds: 12:34:56.250 gives 123456250.
	put<uint32_t>(d, 27, uint32_t(sod / 3600 * 10000000 + sod / 60 % 60 * 100000 + sod % 60 * 1000 + r.utc.nano / 1000000));
	// HDOP carries the accuracy, as the driver reads it
	put<uint16_t>(d, 31, r.fix ? uint16_t(std::lround(r.h_acc * 100.0)) : 9999);
	uint8_t a = 0, b = 0;

	for (size_t i = 0; i < 33; ++i) {
		a = uint8_t(a + d[i]);
		b = uint8_t(b + a);
	}

	d[33] = a;
	d[34] = b;
	_line.send_locked(std::vector<uint8_t>(p, p + sizeof(p)), _baud);
}

} // namespace kav::devices
