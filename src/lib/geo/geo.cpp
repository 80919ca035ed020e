/*
 * Computes distances, bearings, offsets and destinations between positions given in degrees.
 * Positions are converted and differenced in double, because float degrees would lose metres. The
 * great-circle functions hold at long range, while get_vector_to_next_waypoint_fast and
 * add_vector_to_global_position share one flat approximation and undo each other.
 * get_distance_to_line combines the distance and bearing functions. No state is kept between
 * calls.
 */
#include "geo.h"

#include "great_circle.h"

#include <matrix/math.hpp>

#include <cmath>

using geo::kDegToRad;
using geo::kRadToDeg;
using geo::kRadiusOfEarth;

namespace
{
constexpr float kHalfPi = 1.5707963267948966f;
// Closer than this, the bearing to the end is too poorly defined to build a cross-track error on.
constexpr float kMinDistanceToEnd = 0.1f;  // m
} // namespace

float get_distance_to_next_waypoint(double lat_now, double lon_now, double lat_next, double lon_next)
{
	const double lat_now_rad = lat_now * kDegToRad;
	const double lat_next_rad = lat_next * kDegToRad;

	const double d_lat = lat_next_rad - lat_now_rad;
	// No wrap is needed: the squared sine of half the angle is the same for 359.98 and -0.02
	// degrees.
	const double d_lon = (lon_next - lon_now) * kDegToRad;

	// Half-angle sines keep their precision at short range, where the arccosine of a value near 1
	// would lose it.
	const double sin_half_d_lat = std::sin(d_lat / 2.0);
	const double sin_half_d_lon = std::sin(d_lon / 2.0);

	// Near the antipode rounding can push a just above 1.
	const double a = matrix::constrain(sin_half_d_lat * sin_half_d_lat
					   + sin_half_d_lon * sin_half_d_lon * std::cos(lat_now_rad) * std::cos(lat_next_rad), 0.0, 1.0);
	// This is half the central angle, hence the factor 2 below. The limits on a keep both square
	// roots real.
	const double c = std::atan2(std::sqrt(a), std::sqrt(1.0 - a));

	return static_cast<float>(2.0 * kRadiusOfEarth * c);
}

float get_bearing_to_next_waypoint(double lat_now, double lon_now, double lat_next, double lon_next)
{
	const double lat_now_rad = lat_now * kDegToRad;
	const double lat_next_rad = lat_next * kDegToRad;
	const double d_lon = (lon_next - lon_now) * kDegToRad;

	const double cos_lat_next = std::cos(lat_next_rad);

	const float y = static_cast<float>(std::sin(d_lon) * cos_lat_next);
	const float x = static_cast<float>(std::cos(lat_now_rad) * std::sin(lat_next_rad)
					   - std::sin(lat_now_rad) * cos_lat_next * std::cos(d_lon));

	// The wrap turns +pi into -pi, so due south has a single value.
	return matrix::wrap_pi(std::atan2(y, x));
}

void get_vector_to_next_waypoint(double lat_now, double lon_now, double lat_next, double lon_next,
				 float &v_n, float &v_e)
{
	const double lat_now_rad = lat_now * kDegToRad;
	const double lat_next_rad = lat_next * kDegToRad;
	const double d_lon = (lon_next - lon_now) * kDegToRad;

	const double cos_lat_next = std::cos(lat_next_rad);

	// The vector's length is the radius times the sine of the central angle, not the arc: 1000 km
	// gives about 996 km, and the length shrinks again beyond a quarter of the circumference.
	v_n = static_cast<float>(kRadiusOfEarth * (std::cos(lat_now_rad) * std::sin(lat_next_rad)
			- std::sin(lat_now_rad) * cos_lat_next * std::cos(d_lon)));
	v_e = static_cast<float>(kRadiusOfEarth * std::sin(d_lon) * cos_lat_next);
}

void get_vector_to_next_waypoint_fast(double lat_now, double lon_now, double lat_next, double lon_next,
				      float &v_n, float &v_e)
{
	const double lat_now_rad = lat_now * kDegToRad;
	const double d_lat = lat_next * kDegToRad - lat_now_rad;
	// The difference is taken as it stands, so both longitudes must be on the same side of the
	// date line.
	const double d_lon = (lon_next - lon_now) * kDegToRad;

	v_n = static_cast<float>(kRadiusOfEarth * d_lat);
	// Uses the cosine of the starting latitude, as add_vector_to_global_position does; the two
	// must agree to stay inverse.
	v_e = static_cast<float>(kRadiusOfEarth * d_lon * std::cos(lat_now_rad));
}

void waypoint_from_heading_and_distance(double lat_start, double lon_start, float bearing, float dist,
					double &lat_target, double &lon_target)
{
	const double heading = matrix::wrap_2pi(bearing);
	// Takes radians and an angular distance (metres over radius), and leaves radians in the
	// outputs, which are converted in place below.
	geo::great_circle_destination(lat_start * kDegToRad, lon_start * kDegToRad, std::cos(heading), std::sin(heading),
				      static_cast<double>(dist) / kRadiusOfEarth, lat_target, lon_target);
	lat_target *= kRadToDeg;
	lon_target *= kRadToDeg;
}

void add_vector_to_global_position(double lat_now, double lon_now, float v_n, float v_e,
				   double &lat_res, double &lon_res)
{
	const double lat_now_rad = lat_now * kDegToRad;
	const double lon_now_rad = lon_now * kDegToRad;

	lat_res = (lat_now_rad + static_cast<double>(v_n) / kRadiusOfEarth) * kRadToDeg;
	// Meridians converge, so at 60 degrees latitude a metre east spans twice the longitude it does
	// at the equator. The start must not be at a pole, where the cosine vanishes.
	lon_res = (lon_now_rad + static_cast<double>(v_e) / (kRadiusOfEarth * std::cos(lat_now_rad))) * kRadToDeg;
}

int get_distance_to_line(crosstrack_error_s &crosstrack_error, double lat_now, double lon_now,
			 double lat_start, double lon_start, double lat_end, double lon_end)
{
	// Cleared first, so the early returns leave defined values.
	crosstrack_error.past_end = false;
	crosstrack_error.distance = 0.f;
	crosstrack_error.bearing = 0.f;

	const float dist_to_end = get_distance_to_next_waypoint(lat_now, lon_now, lat_end, lon_end);

	if (dist_to_end < kMinDistanceToEnd) {
		return -1;
	}

	const float bearing_end = get_bearing_to_next_waypoint(lat_now, lon_now, lat_end, lon_end);
	const float bearing_track = get_bearing_to_next_waypoint(lat_start, lon_start, lat_end, lon_end);
	const float bearing_diff = matrix::wrap_pi(bearing_track - bearing_end);

	// More than a right angle between the track and the direction to the end means that the end
	// lies behind; distance and bearing then stay 0.
	if (bearing_diff > kHalfPi || bearing_diff < -kHalfPi) {
		crosstrack_error.past_end = true;
		return 0;
	}

	const float sin_diff = std::sin(bearing_diff);
	// The distance to the end is the hypotenuse. On a northward track with the end 1000 m away at
	// bearing -0.1, the difference is 0.1 and the vehicle is 99.8 m to the right.
	crosstrack_error.distance = dist_to_end * sin_diff;
	// Right of the track the way back is a quarter turn left, and the reverse on the other side.
	// Exactly on the track counts as right.
	crosstrack_error.bearing = sin_diff >= 0.f ? matrix::wrap_pi(bearing_track - kHalfPi)
				   : matrix::wrap_pi(bearing_track + kHalfPi);
	return 0;
}

float get_distance_to_point_global_wgs84(double lat_now, double lon_now, float alt_now,
		double lat_next, double lon_next, float alt_next, float &dist_xy, float &dist_z)
{
	const float horizontal = std::fabs(get_distance_to_next_waypoint(lat_now, lon_now, lat_next, lon_next));
	const float vertical = std::fabs(alt_now - alt_next);

	dist_xy = horizontal;
	dist_z = vertical;

	// Combines arc and height difference as a flat right triangle: 300 m and 400 m give 500 m.
	return std::sqrt(horizontal * horizontal + vertical * vertical);
}

float mavlink_wpm_distance_to_point_local(float x_now, float y_now, float z_now,
		float x_next, float y_next, float z_next, float &dist_xy, float &dist_z)
{
	const float dx = x_next - x_now;
	const float dy = y_next - y_now;
	const float dz = z_next - z_now;

	dist_xy = std::sqrt(dx * dx + dy * dy);
	dist_z = std::fabs(dz);

	return std::sqrt(dx * dx + dy * dy + dz * dz);
}
