// RC input of the gimbal manager.

#include "input_rc.h"

#include <kav_platform_common/log.h>
#include <mathlib/mathlib.h>
#include <matrix/math.hpp>
#include <vidi/vIDI.h>

#include <math.h>
#include <stdio.h>

namespace gimbal
{

InputRC::InputRC(const Parameters &parameters) : InputBase(parameters) {}

InputRC::~InputRC()
{
	if (_manual_control_setpoint_sub >= 0) {
		orb_unsubscribe(_manual_control_setpoint_sub);
	}
}

int InputRC::initialize()
{
	_manual_control_setpoint_sub = orb_subscribe(ORB_ID(manual_control_setpoint));
	// errno is read right after the subscription failed, before another call can change it.
	return _manual_control_setpoint_sub < 0 ? -errno : 0;
}

// Waits for at most one stick sample. An error gives NoUpdate even while this input is active.
InputRC::UpdateResult InputRC::update(unsigned int timeout_ms, ControlData &control_data, bool already_active)
{
	bool updated = false;
	const int ret = poll_topics(&_manual_control_setpoint_sub, &updated, 1, timeout_ms);

	if (ret < 0) {
		return UpdateResult::NoUpdate;
	}

	if (ret == 0) {
		// No new sample within the timeout is normal. While active, the input keeps its claim and
		// the earlier request in control_data stays as it is.
		return already_active ? UpdateResult::UpdatedActive : UpdateResult::NoUpdate;
	}

	return _read_control_data_from_subscription(control_data, already_active);
}

// Channels count from 1 to 6. Any other number, such as 0, means the axis is not assigned and
// reads as centred.
float InputRC::aux_value(const manual_control_setpoint_s &setpoint, int32_t channel) const
{
	const float aux[6] {setpoint.aux1, setpoint.aux2, setpoint.aux3, setpoint.aux4, setpoint.aux5, setpoint.aux6};
	const float value = (channel >= 1 && channel <= 6) ? aux[channel - 1] : 0.f;
	return isfinite(value) ? value : 0.f;   // an absent channel is centred
}

InputRC::UpdateResult InputRC::_read_control_data_from_subscription(ControlData &control_data, bool already_active)
{
	manual_control_setpoint_s setpoint{};
	orb_copy(ORB_ID(manual_control_setpoint), _manual_control_setpoint_sub, &setpoint);

	const float values[3] {aux_value(setpoint, _parameters.mnt_man_roll), aux_value(setpoint, _parameters.mnt_man_pitch),
			       aux_value(setpoint, _parameters.mnt_man_yaw)};

	bool major_movement = false;

	for (int i = 0; i < 3; i++) {
		// Compared with the last values that were used, not the last received. While inactive
		// those stay put, so slow movement adds up: from 0.1, a reading of 0.3 is ignored, but 0.4
		// takes control. They start at 0, so a channel already at 0.5 in the first sample takes
		// control too.
		if (fabsf(values[i] - _last_set_aux_values[i]) > 0.25f) {
			major_movement = true;
		}
	}

	if (major_movement) {
		// Only a large movement makes the autopilot itself the primary controller. Small
		// corrections while active leave the ids alone.
		control_data.sysid_primary_control = uint8_t(_parameters.mav_sysid);
		control_data.compid_primary_control = uint8_t(_parameters.mav_compid);

	} else if (!already_active) {
		return UpdateResult::NoUpdate;   // the sticks do not grab control by themselves, nor touch the request
	}

	control_data.type = ControlData::Type::Angle;
	// The sample's own time is used, so the output's rate timeout counts from when the sticks were
	// last heard.
	control_data.timestamp_last_update = setpoint.timestamp;

	ControlData::TypeAngle &a = control_data.type_data.angle;

	if (_parameters.mnt_rc_in_mode != 0) {
		for (int i = 0; i < 4; i++) {
			// No angle is given in rate mode; the NaN makes the output continue from its last
			// valid setpoint.
			a.q[i] = NAN;
		}

		// Roll has no rate here, though its channel still counts towards a major movement.
		a.angular_velocity[0] = 0.f;
		a.angular_velocity[1] = math::radians(values[1] * _parameters.mnt_rate_pitch);
		a.angular_velocity[2] = math::radians(values[2] * _parameters.mnt_rate_yaw);

		for (ControlData::Frame &f : a.frames) {
			f = ControlData::Frame::AngularRate;
		}

	} else {
		// Full deflection is 180 degrees for roll and yaw but 90 for pitch: 0.5 on every channel
		// gives 90, 45 and 90 degrees.
		matrix::Quatf(matrix::Eulerf(values[0] * kPi, values[1] * kPi / 2.f, values[2] * kPi)).copyTo(a.q);
		const bool yaw_absolute = _parameters.mnt_do_stab == int32_t(MntDoStabilize::ALL_AXES)
					  || _parameters.mnt_do_stab == int32_t(MntDoStabilize::YAW_LOCK);
		a.frames[0] = ControlData::Frame::AngleAbsoluteFrame;
		a.frames[1] = ControlData::Frame::AngleAbsoluteFrame;
		a.frames[2] = yaw_absolute ? ControlData::Frame::AngleAbsoluteFrame : ControlData::Frame::AngleBodyFrame;

		for (float &w : a.angular_velocity) {
			w = NAN;
		}
	}

	for (int i = 0; i < 3; i++) {
		// Reached only when the sample was used. Storing it on the early return as well would let
		// a slow movement pass without ever reaching the threshold.
		_last_set_aux_values[i] = values[i];
	}

	return UpdateResult::UpdatedActive;
}

void InputRC::print_status() const
{
	KAV_INFO_RAW("Input: RC (channels: roll=%li, pitch=%li, yaw=%li)\n", long(_parameters.mnt_man_roll),
	       long(_parameters.mnt_man_pitch), long(_parameters.mnt_man_yaw));
}

} // namespace gimbal
