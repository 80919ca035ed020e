#pragma once
// Output functions: the value of a channel's FUNC parameter.

#include <math.h>
#include <stdint.h>

enum class OutputFunction : int32_t {
	Disabled = 0,
	Constant_Min = 1,
	Constant_Max = 2,
	Motor1 = 101,
	MotorMax = 112,
	Servo1 = 201,
	ServoMax = 208,
	Peripheral_via_Actuator_Set1 = 301,
	Peripheral_via_Actuator_SetMax = 306,
	Landing_Gear = 400,
	Parachute = 401,
	RC_Roll = 402,
	RC_Pitch = 403,
	RC_Throttle = 404,
	RC_Yaw = 405,
	RC_Flaps = 406,
	RC_AUX1 = 407,
	RC_AUXMax = 412,
	Gimbal_Roll = 420,
	Gimbal_Pitch = 421,
	Gimbal_Yaw = 422,
	Gripper = 430,
	Landing_Gear_Wheel = 440,
	IC_Engine_Ignition = 450,
	IC_Engine_Throttle = 451,
	IC_Engine_Choke = 452,
	IC_Engine_Starter = 453,
	Camera_Trigger = 2000,
	Camera_Capture = 2032,
	PPS_Input = 2064,
	RPM_Input = 2070,
};

inline bool isMotorFunction(OutputFunction f) { return f >= OutputFunction::Motor1 && f <= OutputFunction::MotorMax; }
inline bool isServoFunction(OutputFunction f) { return f >= OutputFunction::Servo1 && f <= OutputFunction::ServoMax; }

// The thrust model: the motor command that gives thrust d when thrust grows with
// k·u² + (1 - k)·u (factor k of THR_MDL_FAC); values near 0 stay.
inline float thrustModelCommand(float d, float k)
{
	constexpr float eps = 1.1920929e-7f;
	const float a = (1.f - k) / (2.f * k);
	const float b = (1.f - k) * (1.f - k) / (4.f * k * k);

	if (d > eps) {
		return sqrtf(d / k + b) - a;
	}

	if (d < -eps) {
		return a - sqrtf(b - d / k);
	}

	return d;
}

// Whether a thrust-model factor is applied at all.
inline bool thrustModelActive(float k) { return k > 1.1920929e-7f && k <= 1.f; }
