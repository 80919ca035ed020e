#pragma once

// Reference geometry shared by the geodesy tests: reference positions (poles, the date
// line, mid latitudes) and targets around them at every scale up to near the antipode,
// computed on the same sphere by GeographicLib.

#include <GeographicLib/Geodesic.hpp>

#include <vector>

namespace geo_test
{

struct Origin {
	double lat, lon;
};

struct Pair {
	double lat0, lon0, lat1, lon1;
};

inline const GeographicLib::Geodesic &sphere()
{
	static const GeographicLib::Geodesic s(6371000.0, 0.0);
	return s;
}

inline std::vector<Origin> origins()
{
	return {
		{47.397742, 8.545594}, {0., 0.}, {-33.8688, 151.2093}, {0., 179.9999}, {65.2, -179.95},
		{-60., 180.}, {89.99, 30.}, {-89.95, -120.}, {78.2, 15.6}, {-0.5, -179.999}, {90., 45.}, {-90., 0.},
	};
}

inline std::vector<Pair> pairs()
{
	const double azimuths[] = {0., 37., 90., 135.5, 180., 225., 270., 333.};
	const double distances[] = {0.5, 12., 950., 2.5e4, 3e5, 2e6, 8e6, 1.5e7, 1.99e7};
	std::vector<Pair> out;

	for (const Origin &o : origins()) {
		for (double azi : azimuths) {
			for (double s : distances) {
				double lat = 0.;
				double lon = 0.;
				sphere().Direct(o.lat, o.lon, azi, s, lat, lon);
				out.push_back({o.lat, o.lon, lat, lon});
			}
		}
	}

	// Across the date line and over the poles.
	out.push_back({10., 179.5, 10.2, -179.7});
	out.push_back({-45., -179.99, -45.01, 179.98});
	out.push_back({85., 0., 85., 180.});
	out.push_back({-80., 90., -80., -90.});
	out.push_back({89.5, -170., 89.7, 170.});
	return out;
}

} // namespace geo_test
