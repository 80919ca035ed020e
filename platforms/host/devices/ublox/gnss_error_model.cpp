/*
 * Turns the world's true position and velocity into what a GNSS receiver would report. sample adds
 * slow drift, white noise and any jump in metres, then converts the position error to degrees;
 * gnss_utc derives calendar and GPS time from the simulation clock. Drift, last sample time and
 * random generator live on between samples, so results depend on the order of calls.
 */
#include <kav_devices/gnss_error_model.h>

#include <cmath>

namespace kav::devices
{
namespace
{
constexpr double kA = 6378137.0;
constexpr double kE2 = 6.69437999014e-3;

void civil_from_days(int64_t z, int &y, unsigned &m, unsigned &d)
{
	// Years are counted from 1 March so that a leap day comes last. Day 0 becomes 719468: era 4,
	// year 369, day 306, month index 10, which is 1 January, and the year goes up by one to 1970.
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
} // namespace

GnssUtc gnss_utc(uint64_t now_us)
{
	GnssUtc u{};
	const uint64_t utc_us = uint64_t(kGnssUtcStart) * 1000000ULL + now_us;
	u.secs = int64_t(utc_us / 1000000ULL);
	u.nano = int32_t((utc_us % 1000000ULL) * 1000);
	civil_from_days(u.secs / 86400, u.year, u.month, u.day);
	u.sod = u.secs % 86400;
	// GPS time is 18 s ahead of UTC here. sim_septentrio.cpp makes the same shift with its own
	// constants, so change both together.
	const int64_t gps_secs = u.secs - 315964800 + 18;
	u.gps_week = uint16_t(gps_secs / 604800);
	u.itow_ms = uint32_t((gps_secs % 604800) * 1000 + int64_t(u.nano / 1000000));
	return u;
}

double GnssErrorModel::horizontal_accuracy(double error_scale)
{
	return std::sqrt(kNoiseH * kNoiseH + kDriftH * kDriftH) * 1.5 * error_scale;
}

GnssErrorModel::Solution GnssErrorModel::sample(uint64_t now, const kav::world::Truth &t, double error_scale,
		bool carrier_fixed, bool ideal, double jump_n, double jump_e)
{
	std::normal_distribution<double> unit(0.0, 1.0);
	const double dt = _last_drift_us != 0 ? double(now - _last_drift_us) * 1e-6 : 0.0;
	_last_drift_us = now;
	const double scale[3] = {1.0, 1.0, kVertical};

	// The drift advances even for an ideal sample, so it carries on unbroken when errors return.
	for (auto &w : _drift) { w.update(dt, _random); }

	double err[3];
	double verr[3];

	for (int k = 0; k < 3; ++k) {
		const double rtk = carrier_fixed ? 0.005 * scale[k] * unit(_random) : 0.0;
		err[k] = ideal ? 0.0 : error_scale * (_drift[k].value() + kNoiseH * scale[k] * unit(_random)) + rtk;
		verr[k] = ideal ? 0.0 : kVelNoise * scale[k] * unit(_random);
	}

	err[0] += jump_n;
	err[1] += jump_e;

	const double lat = t.latitude_deg * M_PI / 180.0;
	const double s = std::sin(lat);
	const double w = std::sqrt(1.0 - kE2 * s * s);
	const double r_n = kA * (1.0 - kE2) / (w * w * w);
	const double r_e = kA / w;
	Solution out{};
	out.latitude_deg = t.latitude_deg + err[0] / r_n * 180.0 / M_PI;
	// Meridians close in with the cosine of latitude: at 60 degrees a metre east is about twice
	// the angle it is at the equator. The cosine must not be 0.
	out.longitude_deg = t.longitude_deg + err[1] / (r_e * std::cos(lat)) * 180.0 / M_PI;
	out.altitude_msl_m = t.altitude_m - err[2];
	out.vel_n = t.velocity_ned(0) + verr[0];
	out.vel_e = t.velocity_ned(1) + verr[1];
	out.vel_d = t.velocity_ned(2) + verr[2];
	return out;
}

} // namespace kav::devices
