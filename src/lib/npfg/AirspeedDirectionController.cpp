#include "AirspeedDirectionController.hpp"

#include "DirectionalGuidance.hpp"

#include <math.h>

float AirspeedDirectionController::controlHeading(float heading_sp, float heading, float airspeed) const
{
	const matrix::Vector2f air_vel(airspeed * cosf(heading), airspeed * sinf(heading));
	const matrix::Vector2f unit_sp(cosf(heading_sp), sinf(heading_sp));
	const float cross = cross2(air_vel, unit_sp);

	if (air_vel.dot(unit_sp) >= 0.f) {
		return p_gain_ * cross;
	}

	// More than 90 degrees off: full demand in the direction of the shorter turn.
	return p_gain_ * airspeed * (cross < 0.f ? -1.f : 1.f);
}
