#pragma once
// Weather vane in the position modes: heading free while active, its yaw rate added once the position is held.

#include <lib/stick_input/WeatherVane.hpp>
#include <matrix/math.hpp>

#include <math.h>

inline void applyWeatherVane(WeatherVane &weathervane, const matrix::Vector3f &position_setpoint, float &yaw_setpoint,
			     float &yawspeed_setpoint)
{
	weathervane.update();

	if (weathervane.isActive()) {
		yaw_setpoint = NAN;

		if (isfinite(position_setpoint(0)) && isfinite(position_setpoint(1))) {
			yawspeed_setpoint += weathervane.getWeathervaneYawrate();
		}
	}
}
