// The shell's test input.

#include "input_test.h"

#include <kav_platform_common/log.h>
#include <mathlib/mathlib.h>
#include <matrix/math.hpp>

#include <math.h>
#include <stdio.h>

namespace gimbal
{

InputTest::InputTest(const Parameters &parameters) : InputBase(parameters) {}

// Does not wait for timeout_ms: it returns at once, with or without a pending request. The choice
// between angles and rates rests on which values are finite, as the two setters clear each other's
// fields.
InputTest::UpdateResult InputTest::update(unsigned int, ControlData &control_data, bool)
{
	if (!_has_been_set.load()) {
		return UpdateResult::NoUpdate;
	}

	control_data.type = ControlData::Type::Angle;
	control_data.timestamp_last_update = hrt_absolute_time();
	ControlData::TypeAngle &a = control_data.type_data.angle;

	// All three angles must be finite. A single NaN sends the request down the rate branch.
	if (isfinite(_roll_deg) && isfinite(_pitch_deg) && isfinite(_yaw_deg)) {
		a.frames[0] = ControlData::Frame::AngleAbsoluteFrame;
		a.frames[1] = ControlData::Frame::AngleAbsoluteFrame;
		// Roll and pitch are held against the horizon, while yaw turns with the vehicle.
		a.frames[2] = ControlData::Frame::AngleBodyFrame;
		matrix::Quatf(matrix::Eulerf(math::radians(_roll_deg), math::radians(_pitch_deg),
					     math::radians(_yaw_deg))).copyTo(a.q);

	} else {
		for (int i = 0; i < 4; i++) {
			// Without a valid quaternion, the output applies the rates on top of its last valid
			// angles.
			a.q[i] = NAN;
		}

		for (ControlData::Frame &f : a.frames) {
			f = ControlData::Frame::AngularRate;
		}

		a.angular_velocity[0] = math::radians(_rollrate_deg_s);
		a.angular_velocity[1] = math::radians(_pitchrate_deg_s);
		a.angular_velocity[2] = math::radians(_yawrate_deg_s);
	}

	// The test takes primary control for the autopilot's own ids, whoever held it before.
	control_data.sysid_primary_control = uint8_t(_parameters.mav_sysid);
	control_data.compid_primary_control = uint8_t(_parameters.mav_compid);
	// Each request is delivered once. Later calls report NoUpdate until a setter raises the flag
	// again.
	_has_been_set.store(false);
	return UpdateResult::UpdatedActive;
}

void InputTest::print_status() const
{
	KAV_INFO_RAW("Input: Test\n");
	KAV_INFO_RAW("  roll : % .1f deg\n", double(_roll_deg));
	KAV_INFO_RAW("  pitch: % .1f deg\n", double(_pitch_deg));
	KAV_INFO_RAW("  yaw  : % .1f deg\n", double(_yaw_deg));
	KAV_INFO_RAW("  rollrate : % .1f deg/s\n", double(_rollrate_deg_s));
	KAV_INFO_RAW("  pitchrate: % .1f deg/s\n", double(_pitchrate_deg_s));
	KAV_INFO_RAW("  yawrate  : % .1f deg/s\n", double(_yawrate_deg_s));
}

void InputTest::set_test_input_angles(float roll_deg, float pitch_deg, float yaw_deg)
{
	_roll_deg = roll_deg;
	_pitch_deg = pitch_deg;
	_yaw_deg = yaw_deg;
	_rollrate_deg_s = NAN;
	_pitchrate_deg_s = NAN;
	_yawrate_deg_s = NAN;
	// Raised last, after all six values are written, because update() starts reading them as soon
	// as it sees the flag.
	_has_been_set.store(true);
}

void InputTest::set_test_input_angle_rates(float rollrate_deg_s, float pitchrate_deg_s, float yawrate_deg_s)
{
	// The NaN angles are what makes update() choose the rate branch.
	_roll_deg = NAN;
	_pitch_deg = NAN;
	_yaw_deg = NAN;
	_rollrate_deg_s = rollrate_deg_s;
	_pitchrate_deg_s = pitchrate_deg_s;
	_yawrate_deg_s = yawrate_deg_s;
	_has_been_set.store(true);
}

} // namespace gimbal
