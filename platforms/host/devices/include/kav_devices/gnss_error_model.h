#pragma once
// The position and velocity a simulated GNSS receiver reports: the world's truth with white noise, a
// slow smooth wander per axis (GnssWander) and the accuracy figure that goes with them, and the
// receiver's UTC time. Shared by the simulated receivers of every protocol.

#include <kav_devices/gnss_wander.h>
#include <world/world.h>

#include <cstdint>
#include <random>

namespace kav::devices
{

// Start of the receivers' time (UTC, s since the Unix epoch): 2026-06-01 12:00:00.
constexpr int64_t kGnssUtcStart = 1780315200;
constexpr double kGnssGeoidSeparationM = 47.4;   // ellipsoid above mean sea level at the start place

struct GnssUtc {
	int64_t secs;       // since the Unix epoch
	int32_t nano;
	int year;
	unsigned month, day;
	int64_t sod;        // second of the UTC day
	uint16_t gps_week;
	uint32_t itow_ms;   // GPS time of week
};

struct GnssSatellite {
	uint8_t gnss_id, sv_id;   // gnss_id: 0 GPS, 2 Galileo
	int8_t elev;
	int16_t azim;
	uint8_t cno;
};

// A fixed sky: GPS and Galileo satellites above the horizon.
inline constexpr GnssSatellite kGnssSky[] = {
	{0, 2, 62, 45, 44}, {0, 5, 35, 120, 41}, {0, 7, 18, 200, 36}, {0, 9, 75, 300, 46}, {0, 13, 28, 260, 38},
	{0, 15, 50, 10, 43}, {0, 20, 12, 160, 31}, {0, 24, 40, 90, 42}, {0, 30, 22, 330, 37},
	{2, 3, 55, 70, 43}, {2, 8, 30, 180, 39}, {2, 13, 68, 240, 45}, {2, 21, 15, 20, 33}, {2, 26, 44, 130, 41},
};

// The receiver time at a virtual time.
GnssUtc gnss_utc(uint64_t now_us);

class GnssErrorModel
{
public:
	static constexpr double kNoiseH = 0.02;       // m, white, per axis
	static constexpr double kVelNoise = 0.05;     // m/s
	static constexpr double kDriftH = 0.8;        // m, wander per horizontal axis
	static constexpr double kVertical = 1.5;      // vertical errors to horizontal ones
	static constexpr double kDriftTauS = 300.0;   // s

	struct Solution {
		double latitude_deg, longitude_deg, altitude_msl_m;
		double vel_n, vel_e, vel_d;
	};

	// The reported solution of an epoch: error_scale shrinks wander and noise (corrections); with a
	// fixed carrier solution only centimetre noise is left; ideal: the truth itself. jump: an offset (m).
	Solution sample(uint64_t now_us, const kav::world::Truth &truth, double error_scale, bool carrier_fixed,
			bool ideal, double jump_n = 0.0, double jump_e = 0.0);
	// The horizontal accuracy (m) that goes with an error scale.
	static double horizontal_accuracy(double error_scale);

	std::mt19937_64 &random() { return _random; }

private:
	std::mt19937_64 _random{1};
	GnssWander _drift[3] {{kDriftH, kDriftTauS}, {kDriftH, kDriftTauS}, {kDriftH * kVertical, kDriftTauS}};
	uint64_t _last_drift_us{0};
};

} // namespace kav::devices
