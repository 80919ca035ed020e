/*
 * Holds the latest pilot stick sample and hands it out raw or shaped by deadzone and expo.
 * checkAndUpdateStickInputs() has to run first in each cycle: it stores a new sample, or zeroes
 * the positions when the sticks are unusable. The getters only read that stored state and are as
 * old as the last call. The static helpers change the caller's vector in place and use no member.
 */
#pragma once
// Validated pilot stick positions with deadzone and expo.

#include <lib/parameters/module_params.h>
#include <matrix/math.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/topics/failsafe_flags.h>
#include <vidi/topics/manual_control_setpoint.h>

class Sticks : public ModuleParams
{
public:
	explicit Sticks(ModuleParams *parent) : ModuleParams(parent) {}

	// Takes a new stick sample; false (all positions zero) when the sticks are not usable.
	bool checkAndUpdateStickInputs();

	bool isAvailable() const { return _input_available; }

	float getRoll() const { return _positions(0); }
	float getPitch() const { return _positions(1); }
	float getYaw() const { return _positions(2); }
	float getThrottleZeroCentered() const { return _positions(3); }
	// (pitch, roll): forward and right
	matrix::Vector2f getPitchRoll() const { return matrix::Vector2f(getPitch(), getRoll()); }
	// Points at the six member values, so the contents change with the next sample.
	const float *getAux() const { return _aux_positions; }

	float getRollExpo() const { return expo(getRoll()); }
	float getPitchExpo() const { return expo(getPitch()); }
	float getYawExpo() const { return expo(getYaw()); }
	matrix::Vector2f getPitchRollExpo() const { return matrix::Vector2f(getPitchExpo(), getRollExpo()); }
	float getThrottleZeroCenteredExpo(float expo) const;

	static void limitStickUnitLengthXY(matrix::Vector2f &v);
	static void rotateIntoHeadingFrameXY(matrix::Vector2f &v, float yaw, float yaw_setpoint);

private:
	float expo(float position) const;

	// False until a first valid sample, so the positions read zero at the start.
	bool _input_available{false};
	matrix::Vector4f _positions;
	float _aux_positions[6] {};
	vIDI::Subscription _manual_control_setpoint_sub{ORB_ID(manual_control_setpoint)};
	vIDI::Subscription _failsafe_flags_sub{ORB_ID(failsafe_flags)};

	DEFINE_PARAMETERS(
		(ParamFloat<kav::params::MAN_DEADZONE>) _param_man_deadzone
	)
};
