// The Emlid Reach's ERB output of the simulated receiver.

#include <kav_devices/sim_gnss_receiver.h>

#include <cmath>
#include <cstring>

namespace kav::devices
{
namespace
{
// Copies the value in the host's byte order, which on a little-endian host matches the
// low-byte-first length in erb_frame. The caller sizes b so that off + sizeof(T) fits.
template<typename T>
void put(std::vector<uint8_t> &b, size_t off, T v) { std::memcpy(b.data() + off, &v, sizeof(T)); }

// 'E', 'R', id, length, payload and the Fletcher sum over id, length and payload.
void erb_frame(std::vector<uint8_t> &out, uint8_t id, const std::vector<uint8_t> &payload)
{
	// The buffer may already hold earlier frames, so the start is remembered; the sum runs from
	// start + 2, past 'E' and 'R'.
	const size_t start = out.size();
	out.insert(out.end(), {'E', 'R', id, uint8_t(payload.size()), uint8_t(payload.size() >> 8)});
	out.insert(out.end(), payload.begin(), payload.end());
	uint8_t a = 0, b = 0;

	for (size_t i = start + 2; i < out.size(); ++i) {
		a = uint8_t(a + out[i]);
		b = uint8_t(b + a);
	}

	out.push_back(a);
	out.push_back(b);
}
} // namespace

// Unlike the Ashtech and Femtomes peers this one has no output list: each tick sends status, DOP,
// position and velocity, packed into one buffer so that they leave in one piece.
void SimGnssReceiver::erb_epoch(const Report &r)
{
	const uint32_t tow = r.utc.itow_ms;
	const uint8_t satellites = r.fix ? uint8_t(sizeof(kGnssSky) / sizeof(kGnssSky[0])) : 0;
	std::vector<uint8_t> out;

	// Ticks are 200 ms apart and aligned to whole multiples, so the version goes out with every
	// fifth one.
	if (r.time_ms % 1000 == 0) {
		std::vector<uint8_t> version(7, 0);
		put<uint32_t>(version, 0, tow);
		version[5] = 1;   // 0.1.0
		erb_frame(out, 1, version);
	}

	std::vector<uint8_t> status(9, 0);
	put<uint32_t>(status, 0, tow);
	put<uint16_t>(status, 4, r.utc.gps_week);
	status[6] = r.fix ? 1 : 0;   // single
	status[7] = r.fix ? 1 : 0;   // fix valid
	status[8] = satellites;
	erb_frame(out, 3, status);

	std::vector<uint8_t> dop(12, 0);
	put<uint32_t>(dop, 0, tow);
	// DOP values are in hundredths: 120 and 90 are the 1.2 and 0.9 of the other peers. Without a
	// fix each is 9999.
	put<uint16_t>(dop, 4, uint16_t(r.fix ? 160 : 9999));
	put<uint16_t>(dop, 6, uint16_t(r.fix ? 150 : 9999));
	put<uint16_t>(dop, 8, uint16_t(r.fix ? 120 : 9999));
	put<uint16_t>(dop, 10, uint16_t(r.fix ? 90 : 9999));
	erb_frame(out, 4, dop);

	std::vector<uint8_t> pos(44, 0);
	put<uint32_t>(pos, 0, tow);
	put<double>(pos, 4, r.sol.longitude_deg);
	put<double>(pos, 12, r.sol.latitude_deg);
	put<double>(pos, 20, r.sol.altitude_msl_m + kGnssGeoidSeparationM);
	put<double>(pos, 28, r.sol.altitude_msl_m);
	// Accuracies are in millimetres: an h_acc of 1.5 m gives 1500, and 2250 for the vertical. The
	// coordinates above are filled in even without a fix, so only these values and the status
	// frame show that they do not count.
	put<uint32_t>(pos, 36, r.fix ? uint32_t(std::lround(r.h_acc * 1e3)) : 100000000u);
	put<uint32_t>(pos, 40, r.fix ? uint32_t(std::lround(r.h_acc * 1.5e3)) : 100000000u);
	erb_frame(out, 2, pos);

	std::vector<uint8_t> vel(28, 0);
	const double speed = std::sqrt(r.sol.vel_n * r.sol.vel_n + r.sol.vel_e * r.sol.vel_e);
	double course = std::atan2(r.sol.vel_e, r.sol.vel_n) * 180.0 / M_PI;

	if (course < 0) { course += 360.0; }

	put<uint32_t>(vel, 0, tow);
	put<int32_t>(vel, 4, int32_t(std::lround(r.sol.vel_n * 100.0)));
	put<int32_t>(vel, 8, int32_t(std::lround(r.sol.vel_e * 100.0)));
	put<int32_t>(vel, 12, int32_t(std::lround(r.sol.vel_d * 100.0)));
	put<uint32_t>(vel, 16, uint32_t(std::lround(speed * 100.0)));
	put<int32_t>(vel, 20, int32_t(std::lround(course * 1e5)));
	// Three times the velocity noise, in centimetres per second.
	put<uint32_t>(vel, 24, uint32_t(std::lround(GnssErrorModel::kVelNoise * 300.0)));
	erb_frame(out, 5, vel);
	_line.send_locked(out, _baud);
}

} // namespace kav::devices
