#pragma once
// Heading and heading rate through a jerk-limited trajectory (heading in the velocity channel,
// heading rate in the acceleration channel), always the shorter way round.

#include "VelocitySmoothing.hpp"

class HeadingSmoothing
{
public:
	HeadingSmoothing();

	void reset(float heading, float heading_rate);
	void update(float heading_setpoint, float time_elapsed);

	void setMaxHeadingRate(float rate) { _velocity_smoothing.setMaxAccel(rate); }
	void setMaxHeadingAccel(float accel) { _velocity_smoothing.setMaxJerk(accel); }

	float getSmoothedHeading() const { return _velocity_smoothing.getCurrentVelocity(); }
	float getSmoothedHeadingRate() const { return _velocity_smoothing.getCurrentAcceleration(); }

private:
	void setHeading(float heading);

	VelocitySmoothing _velocity_smoothing;
};
