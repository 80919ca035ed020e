#pragma once
// The origin of the flight mode manager's tests and points near it, on a spherical earth (good to
// millimetres at tens of metres), independent of the projection under test.

#include <cmath>

namespace fmm_test
{

constexpr double kOriginLat = 47.397742;
constexpr double kOriginLon = 8.545594;
constexpr float kOriginAlt = 488.f;

inline double latOf(double north)
{
	return kOriginLat + north / 6371000. * 180. / 3.14159265358979323846;
}

inline double lonOf(double east)
{
	return kOriginLon + east / (6371000. * std::cos(kOriginLat * 3.14159265358979323846 / 180.)) * 180. / 3.14159265358979323846;
}

} // namespace fmm_test
