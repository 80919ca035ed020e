/*
 * Swings the start's unit vector towards the tangent of the path by the angular distance, then
 * reads latitude and longitude back from the result.
 */
#include "great_circle.h"

#include <matrix/math.hpp>

#include <cmath>

namespace geo
{

void great_circle_destination(double lat, double lon, double cos_bearing, double sin_bearing, double distance,
			      double &lat_out, double &lon_out)
{
	const double sin_lat = std::sin(lat);
	const double cos_lat = std::cos(lat);
	const double sin_lon = std::sin(lon);
	const double cos_lon = std::cos(lon);
	const double sin_d = std::sin(distance);
	const double cos_d = std::cos(distance);

	// Start, and the unit tangent of the path there (north and east components), in Earth-fixed axes.
	const double start[3] = {cos_lat * cos_lon, cos_lat * sin_lon, sin_lat};
	const double north[3] = {-sin_lat * cos_lon, -sin_lat * sin_lon, cos_lat};
	const double east[3] = {-sin_lon, cos_lon, 0.};

	double end[3];

	for (int i = 0; i < 3; i++) {
		// Distance 0 leaves start unchanged, while pi/2 lands on the tangent itself: north from
		// (0, 0) ends at (0, 0, 1), the pole.
		end[i] = cos_d * start[i] + sin_d * (cos_bearing * north[i] + sin_bearing * east[i]);
	}

	// Unlike asin(end[2]), this keeps its digits close to the poles.
	lat_out = std::atan2(end[2], std::hypot(end[0], end[1]));
	lon_out = matrix::wrap_pi(std::atan2(end[1], end[0]));
}

} // namespace geo
