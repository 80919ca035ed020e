/*
 * Solves the triangle of wind, air and ground velocity for a wanted bearing. One method fixes the
 * airspeed and returns the heading to fly, the other fixes a minimum ground speed and returns the
 * airspeed it needs. Both split the wind into parts along and across the bearing, and neither
 * keeps state.
 */
#include "CourseToAirspeedRefMapper.hpp"

#include "DirectionalGuidance.hpp"

#include <math.h>

using matrix::Vector2f;

float CourseToAirspeedRefMapper::mapCourseSetpointToHeadingSetpoint(float bearing_setpoint, const Vector2f &wind_vel,
		float airspeed_sp) const
{
	const Vector2f bearing(cosf(bearing_setpoint), sinf(bearing_setpoint));
	const float wind_cross_bearing = cross2(wind_vel, bearing);
	const float wind_speed = wind_vel.norm();
	Vector2f air_vel_ref;

	// In a headwind, airspeed above the full wind speed means the air velocity left along the
	// bearing exceeds the headwind.
	if (airspeed_sp > fabsf(wind_cross_bearing) && (wind_vel.dot(bearing) > 0.f || airspeed_sp > wind_speed)) {
		// Cancel the crosswind, the rest of the airspeed along the bearing.
		const float air_along = sqrtf(fmaxf(airspeed_sp * airspeed_sp - wind_cross_bearing * wind_cross_bearing, 0.f));
		// With a north bearing, wind (0, 5) and airspeed 13, the cross product is -5, so the air
		// velocity is (12, -5) and the east drift cancels.
		air_vel_ref = bearing * air_along + Vector2f(-bearing(1), bearing(0)) * wind_cross_bearing;

	} else {
		// The wind is too strong: point so that the ground velocity lies along the bearing.
		const float ground_along = sqrtf(fmaxf(wind_speed * wind_speed - airspeed_sp * airspeed_sp, 0.f));
		const Vector2f u = bearing * ground_along - wind_vel;
		const float u_norm = u.norm();
		// The division needs a nonzero length, which u lacks when airspeed is zero and the wind
		// blows along the bearing.
		air_vel_ref = u_norm > 0.f ? u * (airspeed_sp / u_norm) : bearing * airspeed_sp;
	}

	return atan2f(air_vel_ref(1), air_vel_ref(0));
}

float CourseToAirspeedRefMapper::getMinAirspeedForCurrentBearing(float bearing_setpoint, const Vector2f &wind_vel,
		float airspeed_max, float min_ground_speed) const
{
	const Vector2f bearing(cosf(bearing_setpoint), sinf(bearing_setpoint));
	const float wind_dot_bearing = wind_vel.dot(bearing);
	float airspeed = 0.f;

	if (wind_dot_bearing < min_ground_speed) {
		const float wind_cross_bearing = cross2(wind_vel, bearing);
		const float along = min_ground_speed - wind_dot_bearing;
		// A result of 0 means the wind alone gives the ground speed.
		airspeed = sqrtf(wind_cross_bearing * wind_cross_bearing + along * along);
	}

	return fminf(airspeed, airspeed_max);
}
