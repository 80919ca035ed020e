/*
 * Predicts speed from the last speed and rate, then corrects both with the differences between
 * measurement and prediction. A bad time step leaves the state as it was. The time step check is a
 * free function because the reference model and the energy controller use it too.
 */
#include "TECSAirspeedFilter.hpp"

#include <kav_platform_common/log.h>

#include <float.h>
#include <math.h>

bool tecsTimeStepValid(float dt)
{
	if (!isfinite(dt) || dt <= FLT_EPSILON) {
		KAV_WARN("Time intervall is not valid.");
		return false;
	}

	return true;
}

void TECSAirspeedFilter::initialize(float equivalent_airspeed)
{
	_airspeed_state.speed = equivalent_airspeed;
	_airspeed_state.speed_rate = 0.f;
}

void TECSAirspeedFilter::update(float dt, const Input &input, const Param &param, bool airspeed_sensor_available)
{
	if (!tecsTimeStepValid(dt)) {
		return;
	}

	const float speed = (isfinite(input.equivalent_airspeed) && airspeed_sensor_available) ?
			    input.equivalent_airspeed : param.equivalent_airspeed_trim;
	const float speed_rate = (isfinite(input.equivalent_airspeed_rate) && airspeed_sensor_available) ?
				 input.equivalent_airspeed_rate : 0.f;

	const float speed_predicted = _airspeed_state.speed + _airspeed_state.speed_rate * dt;
	float innovation = speed - speed_predicted;
	const float innovation_rate = speed_rate - _airspeed_state.speed_rate;

	float new_speed = speed_predicted + (kKg00 * innovation + kKg01 * innovation_rate) * dt;

	if (new_speed < FLT_EPSILON) {
		// Hold at zero: use the innovation that gives exactly zero speed for the rate.
		new_speed = 0.f;
		// Obtained by setting new_speed to 0 and solving for the innovation. Feeding the original
		// innovation into the rate would push it further negative than the held speed justifies.
		innovation = (-speed_predicted / dt - kKg01 * innovation_rate) / kKg00;
	}

	_airspeed_state.speed_rate += (kKg10 * innovation + kKg11 * innovation_rate) * dt;
	_airspeed_state.speed = new_speed;
}
