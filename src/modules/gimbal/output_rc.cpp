// The AUX output of the gimbal manager.

#include "output_rc.h"

#include <kav_platform_common/log.h>
#include <mathlib/mathlib.h>

#include <math.h>
#include <stdio.h>

namespace gimbal
{

// Setpoints, position update and angle calculation must run in this order before the status and
// the servo controls, as both of these use the results. Controls are published on each call, even
// without new setpoints.
void OutputRC::update(const ControlData &control_data, bool new_setpoints, uint8_t &gimbal_device_id)
{
	if (new_setpoints) {
		_set_angle_setpoints(control_data);
	}

	_handle_position_update(control_data);
	const hrt_abstime now = hrt_absolute_time();
	_calculate_angle_output(now);

	_stream_device_attitude_status();
	gimbal_device_id = 1;

	gimbal_controls_s controls{};

	for (int i = 0; i < 3; i++) {
		controls.control[i] = map_to_control(i, _angle_outputs[i]);
	}

	controls.timestamp = hrt_absolute_time();
	_gimbal_controls_pub.publish(controls);
	_last_update = now;
}

// Scales each side of zero by its own limit, so 0 stays at 0 even when the limits are uneven. With
// pitch limits of -90 and 30 degrees, -45 gives -0.5 and 15 gives 0.5; angles beyond a limit are
// clamped to -1 or 1.
float OutputRC::map_to_control(int axis, float angle) const
{
	float min_angle = 0.f, max_angle = 0.f;

	switch (axis) {
	case 0:
		max_angle = math::radians(_parameters.mnt_range_roll) / 2.f;
		min_angle = -max_angle;
		break;

	case 1:
		min_angle = math::radians(_parameters.mnt_min_pitch);
		max_angle = math::radians(_parameters.mnt_max_pitch);
		break;

	case 2:
		max_angle = math::radians(_parameters.mnt_range_yaw) / 2.f;
		min_angle = -max_angle;
		break;

	default:
		KAV_WARN("%d does not exist", axis);
		// The same value as a real lower end stop, so only the warning tells the two apart.
		return -1.f;
	}

	if (angle > 0.f) {
		// A limit that leaves no room on this side would divide by zero or flip the sign; the
		// output goes to the end stop instead.
		return max_angle > 0.f ? fminf(angle / max_angle, 1.f) : 1.f;
	}

	if (angle < 0.f) {
		return min_angle < 0.f ? fmaxf(-angle / min_angle, -1.f) : -1.f;
	}

	// Reached for exactly 0 and also for NaN, which fails both comparisons.
	return 0.f;
}

void OutputRC::_stream_device_attitude_status()
{
	gimbal_device_attitude_status_s status{};
	status.timestamp = hrt_absolute_time();
	status.target_system = 0;
	status.target_component = 0;

	// In this mode only pitch is reported, with roll and yaw set to zero; otherwise the last valid
	// setpoint is reported with the lock flags of its absolute axes.
	if (_parameters.mnt_do_stab == int32_t(MntDoStabilize::PITCH_LOCK)) {
		status.device_flags = 32;   // yaw in the vehicle frame
		matrix::Quatf(matrix::Eulerf(0.f, _angle_outputs[1], 0.f)).copyTo(status.q);

	} else {
		status.device_flags = (_absolute_angle[0] ? gimbal_device_attitude_status_s::DEVICE_FLAGS_ROLL_LOCK : 0)
				      | (_absolute_angle[1] ? gimbal_device_attitude_status_s::DEVICE_FLAGS_PITCH_LOCK : 0)
				      | (_absolute_angle[2] ? gimbal_device_attitude_status_s::DEVICE_FLAGS_YAW_LOCK : 32);
		matrix::Quatf(_last_valid_setpoint).copyTo(status.q);
	}

	status.failure_flags = 0;
	status.gimbal_device_id = 1;
	_attitude_status_pub.publish(status);
}

void OutputRC::print_status() const
{
	KAV_INFO_RAW("Output: AUX\n");
}

} // namespace gimbal
