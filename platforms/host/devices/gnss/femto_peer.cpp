// The Femtomes dialogue and binary logs of the simulated receiver.

#include <kav_devices/sim_gnss_receiver.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace kav::devices
{
namespace
{
template<typename T>
void put(std::vector<uint8_t> &b, size_t off, T v) { std::memcpy(b.data() + off, &v, sizeof(T)); }

// The logs' CRC-32 (reflected 0xEDB88320, starting from 0, no final inversion), table-driven.
uint32_t log_crc(const uint8_t *data, size_t len)
{
	// Built once, on the first call, and shared by later calls.
	static const std::array<uint32_t, 256> table = [] {
		std::array<uint32_t, 256> t{};

		for (uint32_t n = 0; n < 256; ++n) {
			uint32_t c = n;

			// The term in brackets is all ones when the low bit of c is set and 0 otherwise, so
			// the polynomial is applied without a branch.
			for (int k = 0; k < 8; ++k) { c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u))); }

			t[n] = c;
		}

		return t;
	}();
	uint32_t crc = 0;

	for (size_t i = 0; i < len; ++i) { crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8); }

	return crc;
}

constexpr uint16_t kUavGps = 8001;
constexpr uint16_t kUavStatus = 8017;
} // namespace

// Each line gets exactly one reply. Commands are matched exactly, including case and spacing, and
// whatever is not recognised gets "<ERROR".
void SimGnssReceiver::femto_command(const std::string &line)
{
	if (line == "UNLOGALL THISPORT") {
		_outputs.clear();
		send_text("<UNLOGALL OK\r\n");

	} else if (line == "VERSION") {
		send_text("<VERSION OK\r\n#VERSION,97,GPS,FINE,2420,0,0,0,0,0;\"FEMTOMES\",\"3.0\"\r\n");

	} else if (line.rfind("LOG ", 0) == 0) {
		// In "LOG UAVGPSB 0.1" the search from index 4 finds the space at 11, which leaves the
		// name "UAVGPSB" and a period of 0.1 s. Without a second space the rest of the line is the
		// name and the period is 1 s.
		const size_t space = line.find(' ', 4);
		const std::string log = line.substr(4, space == std::string::npos ? std::string::npos : space - 4);
		const double period_s = space == std::string::npos ? 1.0 : std::atof(line.c_str() + space + 1);

		// The lower limit equals this part's 50 ms tick, as a log cannot go out more often than
		// that. It also refuses unreadable periods, which atof turns into 0.
		if ((log == "UAVGPSB" || log == "UAVSTATUSB") && period_s >= 0.05) {
			_outputs[log] = uint32_t(std::lround(period_s * 1000.0));
			send_text("<LOG OK\r\n");

		} else {
			send_text("<LOG ERROR\r\n");
		}

	} else {
		send_text("<ERROR\r\n");
	}
}

// Builds one log as a 28-byte header, the payload and a CRC over both, and sends it by itself. An
// 88-byte payload makes 120 bytes in all.
void SimGnssReceiver::femto_log(uint16_t id, const std::vector<uint8_t> &payload, const Report &r)
{
	std::vector<uint8_t> f(28 + payload.size(), 0);
	f[0] = 0xAA;
	f[1] = 0x44;
	f[2] = 0x12;
	f[3] = 28;
	put<uint16_t>(f, 4, id);
	f[7] = 0x20;   // the port
	put<uint16_t>(f, 8, uint16_t(payload.size()));
	// One counter serves both kinds of log, so the numbers run on across them in the order of
	// sending.
	put<uint16_t>(f, 10, _sequence++);
	f[13] = 180;   // time status: fine
	put<uint16_t>(f, 14, r.utc.gps_week);
	put<uint32_t>(f, 16, r.utc.itow_ms);
	std::copy(payload.begin(), payload.end(), f.begin() + 28);
	// The CRC covers the finished header and payload, so every field has to be in place before
	// this line. It is then appended low byte first.
	const uint32_t crc = log_crc(f.data(), f.size());

	for (int k = 0; k < 4; ++k) { f.push_back(uint8_t(crc >> (8 * k))); }

	_line.send_locked(f, _baud);
}

void SimGnssReceiver::femto_epoch(const Report &r)
{
	auto due = [&](const char *name) {
		const auto it = _outputs.find(name);
		return it != _outputs.end() && it->second > 0 && r.time_ms % it->second == 0;
	};

	if (due("UAVGPSB")) {
		std::vector<uint8_t> p(88, 0);
		const double speed = std::sqrt(r.sol.vel_n * r.sol.vel_n + r.sol.vel_e * r.sol.vel_e);
		// Microseconds: the whole seconds scaled up, plus the nanoseconds cut down to
		// microseconds.
		put<uint64_t>(p, 0, uint64_t(r.utc.secs) * 1000000ULL + uint64_t(r.utc.nano / 1000));
		put<int32_t>(p, 8, int32_t(std::lround(r.sol.latitude_deg * 1e7)));
		put<int32_t>(p, 12, int32_t(std::lround(r.sol.longitude_deg * 1e7)));
		put<int32_t>(p, 16, int32_t(std::lround(r.sol.altitude_msl_m * 1e3)));
		put<int32_t>(p, 20, int32_t(std::lround((r.sol.altitude_msl_m + kGnssGeoidSeparationM) * 1e3)));
		put<float>(p, 24, float(GnssErrorModel::kVelNoise * 3.0));
		put<float>(p, 28, 0.1f);
		put<float>(p, 32, float(r.fix ? r.h_acc : 100.0));
		put<float>(p, 36, float(r.fix ? r.h_acc * 1.5 : 100.0));
		put<float>(p, 40, r.fix ? 0.9f : 99.f);
		put<float>(p, 44, r.fix ? 1.2f : 99.f);
		put<float>(p, 56, float(speed));
		put<float>(p, 60, float(r.sol.vel_n));
		put<float>(p, 64, float(r.sol.vel_e));
		put<float>(p, 68, float(r.sol.vel_d));
		// The course is in radians and stays within -pi to pi, unlike the 0 to 360 degrees that
		// the other peers send.
		put<float>(p, 72, float(std::atan2(r.sol.vel_e, r.sol.vel_n)));
		put<float>(p, 80, float(r.heading_deg));
		p[84] = r.fix ? 3 : 0;
		p[85] = r.fix ? 1 : 0;
		p[86] = r.fix ? uint8_t(sizeof(kGnssSky) / sizeof(kGnssSky[0])) : 0;
		p[87] = r.fix ? 6 : 0;   // a dual-antenna heading
		femto_log(kUavGps, p, r);
	}

	if (due("UAVSTATUSB")) {
		const unsigned n = r.fix ? _satellites : 0;
		const unsigned sky = sizeof(kGnssSky) / sizeof(kGnssSky[0]);
		// The satellite count sits at offset 36 and the 8-byte records start at 40, so 12
		// satellites make 136 bytes. Without a fix only the first 40 bytes are sent.
		std::vector<uint8_t> p(36 + 4 + 8 * size_t(n), 0);
		put<uint32_t>(p, 36, n);

		for (unsigned i = 0; i < n; ++i) {
			const GnssSatellite &s = kGnssSky[i % sky];
			uint8_t *q = p.data() + 40 + 8 * i;
			// When more satellites are asked for than kGnssSky holds, its entries are used again
			// with 40 added to the number per round, so number 5 returns as 45.
			q[0] = uint8_t(s.sv_id + 40 * (i / sky));
			q[1] = q[0];
			q[2] = s.cno;
			q[3] = uint8_t(s.elev);
			std::memcpy(q + 4, &s.azim, 2);
		}

		femto_log(kUavStatus, p, r);
	}
}

} // namespace kav::devices
