#pragma once

namespace geo
{

static constexpr double kRadiusOfEarth = 6371000.0;  // m, the sphere of the projection and waypoint functions
static constexpr double kDegToRad = 0.017453292519943295;
static constexpr double kRadToDeg = 57.29577951308232;

// WGS-84 ellipsoid
static constexpr double kWgs84EquatorialRadius = 6378137.0;  // a, m
static constexpr double kWgs84Eccentricity = 0.0818191908425;  // first eccentricity e
static constexpr double kWgs84OneMinusE2 = 0.9933056200098785;  // 1 - e^2
static constexpr double kWgs84MeridianRadiusNumerator = 6335439.327292947;  // a (1 - e^2), m

} // namespace geo
