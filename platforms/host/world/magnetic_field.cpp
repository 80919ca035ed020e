// Evaluation of the spherical-harmonic main field (Schmidt semi-normalised Legendre functions).

#include <world/magnetic_field.h>

#include <GeographicLib/Geocentric.hpp>

#include <cerrno>
#include <cmath>
#include <cstdio>

#ifndef KAV_WMM_FILE
// Resolved against the working directory unless the build defines an absolute path.
#define KAV_WMM_FILE "tools/wmm/wmm2025.cof"
#endif

namespace kav::world
{

// Returns 0 only when the epoch line and a full set of terms were read. A file that does not open
// leaves an earlier model in force; one that opens and is refused leaves _loaded false, with the
// tables partly overwritten.
int MagneticModel::load(const char *path)
{
	FILE *f = std::fopen(path, "r");

	if (f == nullptr) {
		return -ENOENT;
	}

	char line[256];
	int ret = -EINVAL;
	_loaded = false;

	if (std::fgets(line, sizeof(line), f) != nullptr && std::sscanf(line, "%lf", &_epoch) == 1) {
		int terms = 0;

		while (std::fgets(line, sizeof(line), f) != nullptr) {
			int n, m;
			double g, h, gd, hd;

			if (std::sscanf(line, "%d %d %lf %lf %lf %lf", &n, &m, &g, &h, &gd, &hd) != 6) {
				break;   // the closing line of nines
			}

			// Degree and order index the coefficient tables, so they are checked before the
			// stores. The count of -1 can never match the full one.
			if (n < 1 || n > kDegree || m < 0 || m > n) {
				terms = -1;
				break;
			}

			_g[n][m] = g;
			_h[n][m] = h;
			_gdot[n][m] = gd;
			_hdot[n][m] = hd;
			terms++;
		}

		// degree 12: 90 terms
		if (terms == kDegree * (kDegree + 3) / 2) {
			_loaded = true;
			ret = 0;
		}
	}

	std::fclose(f);
	return ret;
}

// Takes geodetic degrees, metres above the ellipsoid and a decimal year; the result has the unit
// of the coefficients, nanotesla.
Eigen::Vector3d MagneticModel::field_ned(double latitude_deg, double longitude_deg, double height_m, double year) const
{
	constexpr double kRadius = 6371200.0;   // geomagnetic reference radius
	const double deg = M_PI / 180.0;

	// geocentric spherical position of the geodetic one
	double x, y, z;
	GeographicLib::Geocentric::WGS84().Forward(latitude_deg, longitude_deg, height_m, x, y, z);
	const double r = std::sqrt(x * x + y * y + z * z);
	const double lat_c = std::asin(z / r);
	const double lon = longitude_deg * deg;
	const double theta = M_PI / 2 - lat_c;   // colatitude
	const double ct = std::cos(theta);
	const double st = std::sin(theta);
	const double dt = year - _epoch;

	double p[kDegree + 1][kDegree + 1] {};
	double dp[kDegree + 1][kDegree + 1] {};   // d/dtheta
	p[0][0] = 1.0;

	for (int n = 1; n <= kDegree; n++) {
		for (int m = 0; m <= n; m++) {
			if (n == m) {
				// Schmidt normalisation makes degree 1 an exception: p[1][1] = st, then p[2][2] =
				// sqrt(3/4) * st * st.
				const double k = n == 1 ? 1.0 : std::sqrt((2.0 * n - 1.0) / (2.0 * n));
				p[n][n] = k * st * p[n - 1][n - 1];
				dp[n][n] = k * (ct * p[n - 1][n - 1] + st * dp[n - 1][n - 1]);

			} else {
				const double k1 = std::sqrt(double(n * n - m * m));
				// For m = n - 1 this factor is zero, so p[2][1] = 3 * ct * st / sqrt(3). The tests
				// on n keep the index n - 2 from going negative.
				const double k2 = n >= 2 ? std::sqrt(double((n - 1) * (n - 1) - m * m)) : 0.0;
				const double p2 = n >= 2 ? p[n - 2][m] : 0.0;
				const double dp2 = n >= 2 ? dp[n - 2][m] : 0.0;
				p[n][m] = ((2.0 * n - 1.0) * ct * p[n - 1][m] - k2 * p2) / k1;
				dp[n][m] = ((2.0 * n - 1.0) * (ct * dp[n - 1][m] - st * p[n - 1][m]) - k2 * dp2) / k1;
			}
		}
	}

	double north = 0.0, east = 0.0, down = 0.0;

	for (int n = 1; n <= kDegree; n++) {
		// The dipole terms (n = 1) fall with the cube of the distance, higher degrees faster.
		const double ratio = std::pow(kRadius / r, n + 2);

		for (int m = 0; m <= n; m++) {
			const double g = _g[n][m] + dt * _gdot[n][m];
			const double h = _h[n][m] + dt * _hdot[n][m];
			const double c = std::cos(m * lon), s = std::sin(m * lon);
			north += ratio * (g * c + h * s) * dp[n][m];
			east += ratio * m * (g * s - h * c) * p[n][m];
			down -= ratio * (n + 1) * (g * c + h * s) * p[n][m];
		}
	}

	// The floor keeps the quotient finite at the poles, where st goes to zero.
	east /= std::fmax(st, 1e-12);

	// from the geocentric to the geodetic north and down
	const double psi = lat_c - latitude_deg * deg;
	// A turn by psi in the north-down plane; east is the same in both frames.
	return Eigen::Vector3d(north * std::cos(psi) - down * std::sin(psi), east,
			       north * std::sin(psi) + down * std::cos(psi));
}

const MagneticModel *default_magnetic_model()
{
	// Loaded once, at the first call, and kept for the life of the process; a failed load is not
	// tried again.
	static MagneticModel *model = [] {
		auto *m = new MagneticModel();
		m->load(KAV_WMM_FILE);
		return m;
	}();
	return model->loaded() ? model : nullptr;
}

} // namespace kav::world
