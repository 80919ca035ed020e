#pragma once

// The heading of the air-relative velocity that flies a course over ground in the current wind, and
// the airspeed that keeps a minimum ground speed along it.

#include <matrix/math.hpp>

class CourseToAirspeedRefMapper
{
public:
	float mapCourseSetpointToHeadingSetpoint(float bearing_setpoint, const matrix::Vector2f &wind_vel,
			float airspeed_sp) const;

	float getMinAirspeedForCurrentBearing(float bearing_setpoint, const matrix::Vector2f &wind_vel,
					      float airspeed_max, float min_ground_speed) const;
};
