// Stick tilt to acceleration.

#include "StickTiltXY.hpp"

#include "Sticks.hpp"

#include <mathlib/mathlib.h>

#include <cmath>

using matrix::Vector2f;

static constexpr float kGravity = 9.80665f;

StickTiltXY::StickTiltXY(ModuleParams *parent) : ModuleParams(parent)
{
	updateParams();
}

void StickTiltXY::updateParams()
{
	ModuleParams::updateParams();
	const float tilt = math::radians(math::constrain(_param_mpc_man_tilt_max.get(), 0.f, 89.f));
	// Level flight at a tilt needs g * tan(tilt): 35 degrees give about 6.87 m/s^2. The lower
	// bound keeps the maximum above zero at 0 degrees, and the upper one takes over from about
	// 71.6 degrees.
	_maximum_acceleration = kGravity * math::constrain(std::tan(tilt), 0.02f, 3.f);
}

Vector2f StickTiltXY::generateAccelerationSetpoints(Vector2f stick_xy, float dt, float yaw, float yaw_setpoint)
{
	Sticks::limitStickUnitLengthXY(stick_xy);
	_man_input_filter.setParameters(dt, _param_mc_man_tilt_tau.get());
	// Filtering comes before the rotation, so only the stick is smoothed and a heading change acts
	// at once.
	stick_xy = _man_input_filter.update(stick_xy);
	Sticks::rotateIntoHeadingFrameXY(stick_xy, yaw, yaw_setpoint);
	return stick_xy * _maximum_acceleration;
}

Vector2f StickTiltXY::generateAccelerationSetpointsForAltitudeCruise(Vector2f stick_xy, float dt, float yaw,
		float yaw_setpoint)
{
	Sticks::limitStickUnitLengthXY(stick_xy);
	_altitude_cruise_acceleration += stick_xy * _maximum_acceleration * 2.f * dt;
	const float length = _altitude_cruise_acceleration.norm();

	if (length > _maximum_acceleration) {
		// Scales both axes together, which keeps the direction.
		_altitude_cruise_acceleration = length > 1e-5f
						? _altitude_cruise_acceleration * (_maximum_acceleration / length) : Vector2f();
	}

	// Only a copy is rotated. The integral stays relative to the heading, so the held acceleration
	// turns with the vehicle.
	Vector2f acceleration = _altitude_cruise_acceleration;
	Sticks::rotateIntoHeadingFrameXY(acceleration, yaw, yaw_setpoint);
	return acceleration;
}
