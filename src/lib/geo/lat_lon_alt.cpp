/*
 * Converts a WGS-84 position to Earth-fixed coordinates, a rotation matrix and a frame rate, and
 * moves or subtracts positions by NED offsets. The offset operators convert between metres and
 * radians with the ellipsoid's radii at the current latitude. Those radii come from a small cache
 * inside the object, refilled when the latitude has changed, so the setters need not touch it.
 * Altitude stays out of the cache and is added at each use.
 */
#include "lat_lon_alt.h"

#include "geo_constants.h"

#include <cmath>

using namespace geo;

double LatLonAlt::latitude_deg() const
{
	return _latitude_rad * kRadToDeg;
}

double LatLonAlt::longitude_deg() const
{
	return _longitude_rad * kRadToDeg;
}

void LatLonAlt::setLatLonRad(double latitude_rad, double longitude_rad)
{
	_latitude_rad = latitude_rad;
	_longitude_rad = longitude_rad;
}

void LatLonAlt::setLatLonDeg(double latitude_deg, double longitude_deg)
{
	setLatLonRad(latitude_deg * kDegToRad, longitude_deg * kDegToRad);
}

// w is 1 - e^2 sin^2(lat): at the equator it is 1, so N equals the equatorial radius, and it falls
// towards the poles, where both radii are largest.
void LatLonAlt::radii(double latitude_rad, double &prime_vertical, double &meridian)
{
	const double e_sin_lat = kWgs84Eccentricity * std::sin(latitude_rad);
	const double w = 1.0 - e_sin_lat * e_sin_lat;
	const double sqrt_w = std::sqrt(w);
	prime_vertical = kWgs84EquatorialRadius / sqrt_w;
	meridian = kWgs84MeridianRadiusNumerator / (w * sqrt_w);
}

matrix::Vector2d LatLonAlt::deltaLatLonToDeltaXY(double latitude_rad, float altitude)
{
	return LatLonAlt(latitude_rad, 0., altitude).deltaLatLonToDeltaXY();
}

// Const callers still write the mutable cache, so sharing one object between threads needs a lock.
// The returned reference shows new values once a later call refills the entry.
const LatLonAlt::Curvature &LatLonAlt::curvature() const
{
	if (!(_curvature.latitude_rad == _latitude_rad)) {
		// +0 and -0 share one entry: both give the same radii and cosine
		_curvature.latitude_rad = _latitude_rad;
		radii(_latitude_rad, _curvature.prime_vertical, _curvature.meridian);
		_curvature.cos_latitude = std::cos(_latitude_rad);
	}

	return _curvature;
}

matrix::Vector2d LatLonAlt::deltaLatLonToDeltaXY() const
{
	const Curvature &c = curvature();
	return matrix::Vector2d(c.meridian + _altitude, (c.prime_vertical + _altitude) * c.cos_latitude);
}

matrix::Vector3d LatLonAlt::toEcef() const
{
	double n = 0.;
	double m = 0.;
	radii(_latitude_rad, n, m);

	const double cos_lat = std::cos(_latitude_rad);
	const double sin_lat = std::sin(_latitude_rad);
	const double cos_lon = std::cos(_longitude_rad);
	const double sin_lon = std::sin(_longitude_rad);

	return matrix::Vector3d((n + _altitude) * cos_lat * cos_lon,
				(n + _altitude) * cos_lat * sin_lon,
				(n * kWgs84OneMinusE2 + _altitude) * sin_lat);
}

matrix::Dcmf LatLonAlt::computeRotEcefToNed() const
{
	const double cos_lat = std::cos(_latitude_rad);
	const double sin_lat = std::sin(_latitude_rad);
	const double cos_lon = std::cos(_longitude_rad);
	const double sin_lon = std::sin(_longitude_rad);

	// Rows are the north, east and down unit vectors in ECEF axes; at (0, 0) they are (0, 0, 1),
	// (0, 1, 0) and (-1, 0, 0).
	const float rows[9] = {
		static_cast<float>(-sin_lat * cos_lon), static_cast<float>(-sin_lat * sin_lon), static_cast<float>(cos_lat),
		static_cast<float>(-sin_lon), static_cast<float>(cos_lon), 0.f,
		static_cast<float>(-cos_lat * cos_lon), static_cast<float>(-cos_lat * sin_lon), static_cast<float>(-sin_lat),
	};
	return matrix::Dcmf(rows);
}

matrix::Vector3f LatLonAlt::computeAngularRateNavFrame(const matrix::Vector3f &v_ned) const
{
	const Curvature &c = curvature();
	const float r_east = static_cast<float>(c.prime_vertical + _altitude);
	const float r_north = static_cast<float>(c.meridian + _altitude);
	const float tan_lat = static_cast<float>(std::tan(_latitude_rad));

	return matrix::Vector3f(v_ned(1) / r_east, -v_ned(0) / r_north, -v_ned(1) * tan_lat / r_east);
}

LatLonAlt LatLonAlt::operator+(const matrix::Vector3f &delta_ned) const
{
	LatLonAlt result(*this);
	result += delta_ned;
	return result;
}

LatLonAlt &LatLonAlt::operator+=(const matrix::Vector3f &delta_ned)
{
	// Taken before the latitude changes, so that both axes use the scale at the starting point.
	const matrix::Vector2d d_xy_d_lat_lon = deltaLatLonToDeltaXY();
	_latitude_rad = matrix::wrap_pi(_latitude_rad + static_cast<double>(delta_ned(0)) / d_xy_d_lat_lon(0));
	_longitude_rad = matrix::wrap_pi(_longitude_rad + static_cast<double>(delta_ned(1)) / d_xy_d_lat_lon(1));
	_altitude -= delta_ned(2);
	return *this;
}

matrix::Vector3f LatLonAlt::operator-(const LatLonAlt &other) const
{
	const double d_lat = matrix::wrap_pi(_latitude_rad - other._latitude_rad);
	// Unwrapped, longitudes of 3.14 and -3.14 would differ by 6.28 rad instead of about -0.003.
	const double d_lon = matrix::wrap_pi(_longitude_rad - other._longitude_rad);
	// The scale is that of this position and not of other, so a - b and b - a can differ slightly
	// in size.
	const matrix::Vector2d d_xy_d_lat_lon = deltaLatLonToDeltaXY();

	return matrix::Vector3f(static_cast<float>(d_lat * d_xy_d_lat_lon(0)),
				static_cast<float>(d_lon * d_xy_d_lat_lon(1)),
				other._altitude - _altitude);
}
