/*
 * Projects between degrees and local metres north and east of a stored reference on a sphere.
 * initReference keeps the reference in radians with its sine and cosine, which project reads for
 * each point; reproject turns metres into a bearing and an angle and hands them to
 * great_circle_destination. Angles cross the public interface in degrees and are radians inside.
 */
#include "map_projection.h"

#include "geo_constants.h"
#include "great_circle.h"

#include <cmath>

using geo::kDegToRad;
using geo::kRadToDeg;
using geo::kRadiusOfEarth;

MapProjection::MapProjection(double lat_0, double lon_0, uint64_t timestamp)
{
	initReference(lat_0, lon_0, timestamp);
}

void MapProjection::initReference(double lat_0, double lon_0, uint64_t timestamp)
{
	_ref_timestamp = timestamp;
	_ref_lat = lat_0 * kDegToRad;
	_ref_lon = lon_0 * kDegToRad;
	// project combines these with _ref_lon and never recomputes them, so they must change together
	// with _ref_lat.
	_ref_sin_lat = std::sin(_ref_lat);
	_ref_cos_lat = std::cos(_ref_lat);
	_ref_init_done = true;
}

double MapProjection::getProjectionReferenceLat() const
{
	return _ref_lat * kRadToDeg;
}

double MapProjection::getProjectionReferenceLon() const
{
	return _ref_lon * kRadToDeg;
}

void MapProjection::project(double lat, double lon, float &x, float &y) const
{
	const double lat_rad = lat * kDegToRad;
	const double lon_rad = lon * kDegToRad;

	const double sin_lat = std::sin(lat_rad);
	const double cos_lat = std::cos(lat_rad);
	const double cos_d_lon = std::cos(lon_rad - _ref_lon);

	// Rounding can push the cosine of the angular distance just outside [-1, 1].
	const double arg = matrix::constrain(_ref_sin_lat * sin_lat + _ref_cos_lat * cos_lat * cos_d_lon, -1.0, 1.0);
	const double c = std::acos(arg);

	double k = 1.0;

	// k stretches the components to arc length: 1 at the reference, where c / sin(c) would be 0 /
	// 0, and about 1.571 a quarter circle away.
	if (c > 0.0) {
		k = c / std::sin(c);
	}

	x = static_cast<float>(k * (_ref_cos_lat * sin_lat - _ref_sin_lat * cos_lat * cos_d_lon) * kRadiusOfEarth);
	y = static_cast<float>(k * cos_lat * std::sin(lon_rad - _ref_lon) * kRadiusOfEarth);
}

matrix::Vector2f MapProjection::project(double lat, double lon) const
{
	matrix::Vector2f xy;
	project(lat, lon, xy(0), xy(1));
	return xy;
}

void MapProjection::reproject(float x, float y, double &lat, double &lon) const
{
	const double x_rad = static_cast<double>(x) / kRadiusOfEarth;
	const double y_rad = static_cast<double>(y) / kRadiusOfEarth;
	// With x_rad 0.003 and y_rad 0.004, c is 0.005 and the cosine and sine of the bearing become
	// 0.6 and 0.8.
	const double c = std::sqrt(x_rad * x_rad + y_rad * y_rad);

	// At zero distance the bearing would be 0 / 0.
	if (c == 0.0) {
		lat = _ref_lat * kRadToDeg;
		lon = _ref_lon * kRadToDeg;
		return;
	}

	// A NaN input falls through to NaN output rather than to the reference.
	geo::great_circle_destination(_ref_lat, _ref_lon, x_rad / c, y_rad / c, c, lat, lon);
	lat *= kRadToDeg;
	lon *= kRadToDeg;
}
