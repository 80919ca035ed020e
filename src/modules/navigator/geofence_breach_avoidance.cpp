/*
 * Estimates how far the vehicle travels while braking and picks a loiter point and altitude that
 * respect the fence, the distance limit from home or the height limit. The caller first sets
 * position, velocity, climb rate, home, limits and test point, then asks for the braking
 * distances, and finally for a loiter point and altitude. The multirotor generators read the
 * stored result of the two compute methods, so a stale braking distance gives a stale point.
 * Limits are read from parameters once, at construction.
 */
#include "geofence_breach_avoidance.h"

#include "geofence.h"

#include <lib/geo/geo.h>
#include <motion_planning/VelocitySmoothing.hpp>

#include <cmath>
#include <matrix/math.hpp>

namespace
{

// The bisection for the fence crossing stops once its bracket is this narrow, so the midpoint it
// returns lies within 0.25 m of the crossing.
constexpr float kBisectionBracket = 0.5f;
// Seconds flown at the present speed before braking is assumed to start: at 10 m/s this adds 2 m
// to the braking distance.
constexpr float kReactionTime = 0.2f;

} // namespace

// The fallback is returned both for an unknown name and for a failed read, so a value half written
// by param_get cannot get out.
float GeofenceBreachAvoidance::paramValue(const char *name, float fallback)
{
	float v = fallback;
	const param_t h = param_find(name);

	if (h == PARAM_INVALID || param_get(h, &v) != 0) {
		return fallback;
	}

	return v;
}

GeofenceBreachAvoidance::GeofenceBreachAvoidance()
{
	_params.jerk_max = paramValue("MPC_JERK_MAX", 8.f);
	_params.acc_hor = paramValue("MPC_ACC_HOR", 3.f);
	_params.acc_hor_max = paramValue("MPC_ACC_HOR_MAX", 5.f);
	_params.jerk_auto = paramValue("MPC_JERK_AUTO", 4.f);
	_params.acc_up_max = paramValue("MPC_ACC_UP_MAX", 4.f);
	_params.acc_down_max = paramValue("MPC_ACC_DOWN_MAX", 3.f);

	const float a0_hor = fmaxf(_params.acc_hor_max, _params.acc_hor);
	// The margin to the fence is twice the drift left at zero speed while the largest acceleration
	// is still being taken out under the jerk limit. It depends on parameters alone, so it is
	// worked out once here.
	_min_hor_dist_to_fence_mc = 2.f * brakingProfileDistance(a0_hor, 0.f, 0.f, _params.acc_hor, _params.jerk_auto);
	const float a0_vert = fmaxf(_params.acc_down_max, _params.acc_up_max);
	_min_vert_dist_to_fence_mc = 2.f * brakingProfileDistance(a0_vert, 0.f, 0.f, _params.acc_down_max,
				     _params.jerk_auto);
}

// Runs the smoother from position 0 to the end of its profile, so the end position is the distance
// covered. The limits have to be set before updateDurations, which plans with them, and
// getTotalTime has a meaning after that call.
float GeofenceBreachAvoidance::brakingProfileDistance(float a0, float v_init, float v_max, float a_max, float j_max)
{
	VelocitySmoothing profile(a0, v_init, 0.f);
	profile.setMaxVel(v_max);
	profile.setMaxAccel(a_max);
	profile.setMaxJerk(j_max);
	profile.updateDurations(0.f);
	profile.updateTraj(profile.getTotalTime());
	return profile.getCurrentPosition();
}

void GeofenceBreachAvoidance::setCurrentPosition(double lat, double lon, float alt)
{
	_current_pos_lat_lon = matrix::Vector2<double> {lat, lon};
	_current_alt_amsl = alt;
}

void GeofenceBreachAvoidance::setHomePosition(double lat, double lon, float)
{
	_home_lat_lon = matrix::Vector2<double> {lat, lon};
}

// Starts from the largest horizontal acceleration, the worst case of still speeding up when
// braking begins. The result is also kept for generateLoiterPointForMultirotor.
float GeofenceBreachAvoidance::computeBrakingDistanceMultirotor()
{
	const float a0 = fmaxf(_params.acc_hor_max, _params.acc_hor);
	_multirotor_braking_distance = brakingProfileDistance(a0, _velocity_hor_abs, _velocity_hor_abs, _params.acc_hor,
				       _params.jerk_auto) + kReactionTime * _velocity_hor_abs;
	return _multirotor_braking_distance;
}

float GeofenceBreachAvoidance::computeVerticalBrakingDistanceMultirotor()
{
	const float v = fabsf(_climbrate);
	const float a0 = fmaxf(_params.acc_down_max, _params.acc_up_max);
	// A climb is braked by accelerating downwards and a descent by accelerating upwards, hence the
	// swapped limits.
	const float a = _climbrate > 0.f ? _params.acc_down_max : _params.acc_up_max;
	const float d = brakingProfileDistance(a0, v, v, a, _params.jerk_auto) + kReactionTime * v;
	// The profile works on the speed's magnitude, so the sign is put back here: positive while
	// climbing, negative while sinking, zero in level flight.
	_multirotor_vertical_braking_distance = _climbrate > 0.f ? d : (_climbrate < 0.f ? -d : 0.f);
	return _multirotor_vertical_braking_distance;
}

matrix::Vector2<double> GeofenceBreachAvoidance::waypointFromBearingAndDistance(const matrix::Vector2<double> &from,
		float bearing, float distance) const
{
	// A negative distance means the opposite direction: -5 m at bearing 0 becomes 5 m at bearing
	// pi.
	if (distance < 0.f) {
		bearing = matrix::wrap_2pi(bearing + matrix::pi<float>);
		distance = -distance;
	}

	double lat = 0.0;
	double lon = 0.0;
	waypoint_from_heading_and_distance(from(0), from(1), bearing, distance, lat, lon);
	return matrix::Vector2<double> {lat, lon};
}

matrix::Vector2<double> GeofenceBreachAvoidance::getFenceViolationTestPoint()
{
	return waypointFromBearingAndDistance(_current_pos_lat_lon, _test_point_bearing, _test_point_distance);
}

matrix::Vector2<double> GeofenceBreachAvoidance::waypointFromHomeToTestPointAtDist(float distance)
{
	const matrix::Vector2<double> test_point = getFenceViolationTestPoint();
	const float bearing = get_bearing_to_next_waypoint(_home_lat_lon(0), _home_lat_lon(1), test_point(0), test_point(1));
	return waypointFromBearingAndDistance(_home_lat_lon, bearing, distance);
}

// A fence violation takes precedence over the distance from home. For the fence, points at right
// angles to the test bearing are probed, and the vehicle goes to the side that is inside when the
// other is not. If both or neither are inside, it turns back.
matrix::Vector2<double> GeofenceBreachAvoidance::generateLoiterPointForFixedWing(geofence_violation_type_u type,
		Geofence &geofence)
{
	if (type.flags.fence_violation) {
		const float half_pi = matrix::pi<float> / 2.f;
		const matrix::Vector2<double> left = waypointFromBearingAndDistance(_current_pos_lat_lon,
						     _test_point_bearing - half_pi, _test_point_distance);
		const matrix::Vector2<double> right = waypointFromBearingAndDistance(_current_pos_lat_lon,
						      _test_point_bearing + half_pi, _test_point_distance);
		const bool left_inside = geofence.isInsidePolygonOrCircle(left(0), left(1), _current_alt_amsl);
		const bool right_inside = geofence.isInsidePolygonOrCircle(right(0), right(1), _current_alt_amsl);
		float bearing = _test_point_bearing + matrix::pi<float>;

		if (right_inside && !left_inside) {
			bearing = _test_point_bearing + half_pi;

		} else if (left_inside && !right_inside) {
			bearing = _test_point_bearing - half_pi;
		}

		return waypointFromBearingAndDistance(_current_pos_lat_lon, bearing, _test_point_distance);
	}

	if (type.flags.dist_to_home_exceeded) {
		// With a limit of 500 m and a test distance of 100 m the point lies 300 m from home. The
		// clamp keeps a short limit from placing it on the far side of home.
		return waypointFromHomeToTestPointAtDist(fmaxf(_max_hor_dist_home - 2.f * _test_point_distance, 0.f));
	}

	return _current_pos_lat_lon;
}

matrix::Vector2<double> GeofenceBreachAvoidance::generateLoiterPointForMultirotor(geofence_violation_type_u type,
		Geofence &geofence)
{
	if (type.flags.fence_violation) {
		float min_dist = 0.f;
		float max_dist = _test_point_distance;
		float test_dist = _test_point_distance / 2.f;

		// Assumes the vehicle is inside and the test point outside. A test distance of 10 m takes
		// five halvings to reach a bracket of 0.31 m.
		while (max_dist - min_dist > kBisectionBracket) {
			const matrix::Vector2<double> p = waypointFromBearingAndDistance(_current_pos_lat_lon, _test_point_bearing,
							  test_dist);

			if (geofence.isInsidePolygonOrCircle(p(0), p(1), _current_alt_amsl)) {
				min_dist = test_dist;

			} else {
				max_dist = test_dist;
			}

			test_dist = (min_dist + max_dist) / 2.f;
		}

		const matrix::Vector2<double> fence_point = waypointFromBearingAndDistance(_current_pos_lat_lon,
				_test_point_bearing, test_dist);

		// With the fence 8 m ahead and a margin of 3 m, a braking distance of 6 m exceeds 5 m, so
		// the point is set 3 m before the fence; a braking distance of 4 m is used as it is.
		if (_multirotor_braking_distance > test_dist - _min_hor_dist_to_fence_mc) {
			return waypointFromBearingAndDistance(fence_point, _test_point_bearing + matrix::pi<float>, _min_hor_dist_to_fence_mc);
		}

		return waypointFromBearingAndDistance(_current_pos_lat_lon, _test_point_bearing, _multirotor_braking_distance);
	}

	if (type.flags.dist_to_home_exceeded) {
		return waypointFromHomeToTestPointAtDist(fmaxf(_max_hor_dist_home - _min_hor_dist_to_fence_mc, 0.f));
	}

	if (_velocity_hor_abs > 0.5f) {
		return waypointFromBearingAndDistance(_current_pos_lat_lon, _test_point_bearing, _multirotor_braking_distance);
	}

	return _current_pos_lat_lon;
}

float GeofenceBreachAvoidance::generateLoiterAltitudeForFixedWing(geofence_violation_type_u type) const
{
	return type.flags.max_altitude_exceeded ? _current_alt_amsl - 2.f * _vertical_test_point_distance : _current_alt_amsl;
}

float GeofenceBreachAvoidance::generateLoiterAltitudeForMulticopter(geofence_violation_type_u type) const
{
	// The braking distance is signed: at 100 m, climbing with 3 m to stop and a margin of 5 m, the
	// target is 98 m.
	return type.flags.max_altitude_exceeded ? _current_alt_amsl + _multirotor_vertical_braking_distance -
	       _min_vert_dist_to_fence_mc : _current_alt_amsl;
}
