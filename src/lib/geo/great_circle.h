#pragma once

namespace geo
{

// Point reached from (lat, lon) (radians) along the great circle leaving at the bearing whose
// cosine and sine are given, after an angular distance (radians). Longitude out in [-pi, pi).
// Solved with unit vectors, so it is as exact at a pole as elsewhere; at a pole the bearing
// is measured from the meridian of lon.
void great_circle_destination(double lat, double lon, double cos_bearing, double sin_bearing, double distance,
			      double &lat_out, double &lon_out);

} // namespace geo
