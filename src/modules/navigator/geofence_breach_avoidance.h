/*
 * Holds the inputs, limits and last results of the braking estimate in one object, with no
 * locking. Setters just store, the compute methods derive the braking distances from the stored
 * speeds, and the generate methods combine those with a violation type and, for the horizontal
 * points, the Geofence's inside test. Set the inputs before computing, and compute before
 * generating for a multirotor.
 */
#pragma once
// Where the vehicle would be after braking, and a loiter point and altitude that keep it inside the
// fence when the geofence check finds a violation.

#include <lib/parameters/param.h>
#include <matrix/math.hpp>

#include <stdint.h>

class Geofence;

// Several violations can be set at once; the point generators look at fence_violation first and
// then at dist_to_home_exceeded, while the altitude generators look at max_altitude_exceeded
// alone.
union geofence_violation_type_u {
	struct {
		uint8_t dist_to_home_exceeded : 1;
		uint8_t max_altitude_exceeded : 1;
		uint8_t fence_violation : 1;
	} flags;
	// Overlays the flags, so that all of them can be cleared or compared in one access.
	uint8_t value;
};

class GeofenceBreachAvoidance
{
public:
	GeofenceBreachAvoidance();

	void setTestPointBearing(float bearing) { _test_point_bearing = bearing; }
	void setTestPointDistance(float distance) { _test_point_distance = distance; }
	void setVerticalTestPointDistance(float distance) { _vertical_test_point_distance = distance; }
	void setHorizontalVelocity(float v) { _velocity_hor_abs = v; }
	void setClimbRate(float rate) { _climbrate = rate; }
	void setCurrentPosition(double lat, double lon, float alt);
	void setHomePosition(double lat, double lon, float alt);
	void setMaxHorDistHome(float dist) { _max_hor_dist_home = dist; }

	float computeBrakingDistanceMultirotor();
	float computeVerticalBrakingDistanceMultirotor();
	float getMinHorDistToFenceMulticopter() const { return _min_hor_dist_to_fence_mc; }
	float getMinVertDistToFenceMultirotor() const { return _min_vert_dist_to_fence_mc; }

	matrix::Vector2<double> getFenceViolationTestPoint();
	matrix::Vector2<double> generateLoiterPointForFixedWing(geofence_violation_type_u type, Geofence &geofence);
	matrix::Vector2<double> generateLoiterPointForMultirotor(geofence_violation_type_u type, Geofence &geofence);
	float generateLoiterAltitudeForFixedWing(geofence_violation_type_u type) const;
	float generateLoiterAltitudeForMulticopter(geofence_violation_type_u type) const;

	// The final position of a jerk-limited profile from (a0, v_init) braked to velocity 0.
	static float brakingProfileDistance(float a0, float v_init, float v_max, float a_max, float j_max);

private:
	matrix::Vector2<double> waypointFromBearingAndDistance(const matrix::Vector2<double> &from, float bearing,
			float distance) const;
	matrix::Vector2<double> waypointFromHomeToTestPointAtDist(float distance);
	static float paramValue(const char *name, float fallback);

	struct {
		float jerk_max;
		float acc_hor;
		float acc_hor_max;
		float jerk_auto;
		float acc_up_max;
		float acc_down_max;
	} _params{};

	// In radians, as the generators add pi and pi/2 to it.
	float _test_point_bearing{0.f};
	float _test_point_distance{0.f};
	float _vertical_test_point_distance{0.f};
	float _velocity_hor_abs{0.f};
	float _climbrate{0.f};
	float _current_alt_amsl{0.f};
	matrix::Vector2<double> _current_pos_lat_lon{};
	matrix::Vector2<double> _home_lat_lon{};
	float _max_hor_dist_home{0.f};

	float _multirotor_braking_distance{0.f};
	// Signed like the climb rate, unlike the horizontal distance, so it can be added straight to
	// the altitude.
	float _multirotor_vertical_braking_distance{0.f};
	float _min_hor_dist_to_fence_mc{0.f};
	float _min_vert_dist_to_fence_mc{0.f};
};
