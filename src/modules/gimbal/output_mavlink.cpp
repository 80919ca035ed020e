// The MAVLink outputs of the gimbal manager.

#include "output_mavlink.h"

#include <kav_platform_common/log.h>
#include <mathlib/mathlib.h>

#include <math.h>
#include <stdio.h>

namespace gimbal
{

// Starts from a zeroed message, so a parameter the caller leaves alone goes out as 0. The target
// is the mount (mnt_mav ids) and the source is the autopilot itself (mav ids). The target
// component is narrowed to 8 bits, while the source component keeps 16.
vehicle_command_s OutputMavlinkV1::_command(uint32_t command) const
{
	vehicle_command_s cmd{};
	cmd.timestamp = hrt_absolute_time();
	cmd.command = command;
	cmd.target_system = uint8_t(_parameters.mnt_mav_sysid);
	cmd.target_component = uint8_t(_parameters.mnt_mav_compid);
	cmd.source_system = uint8_t(_parameters.mav_sysid);
	cmd.source_component = uint16_t(_parameters.mav_compid);
	return cmd;
}

// _handle_position_update and _calculate_angle_output run on each call and must come before
// _angle_outputs is read. A mount control command therefore goes out with or without new
// setpoints.
void OutputMavlinkV1::update(const ControlData &control_data, bool new_setpoints, uint8_t &gimbal_device_id)
{
	if (new_setpoints) {
		_set_angle_setpoints(control_data);

		// The configure command is sent only when the control type changes, and ahead of the
		// control command of the same call. The sequence Angle, Angle, LonLat sends it on the
		// first and third setpoint; a first setpoint of type Neutral sends none, because the
		// remembered type starts as Neutral.
		if (control_data.type != _previous_control_data_type) {
			vehicle_command_s cmd = _command(vehicle_command_s::VEHICLE_CMD_DO_MOUNT_CONFIGURE);
			cmd.param1 = control_data.type == ControlData::Type::Neutral ? 1.f : 2.f;
			cmd.param2 = _stabilize[0] ? 1.f : 0.f;
			cmd.param3 = _stabilize[1] ? 1.f : 0.f;
			cmd.param4 = _stabilize[2] ? 1.f : 0.f;

			// For a type that is neither Angle nor LonLat the three frame parameters keep the 0
			// from _command().
			if (control_data.type == ControlData::Type::Angle) {
				cmd.param5 = double(control_data.type_data.angle.frames[0]);
				cmd.param6 = double(control_data.type_data.angle.frames[1]);
				cmd.param7 = float(control_data.type_data.angle.frames[2]);

			} else if (control_data.type == ControlData::Type::LonLat) {
				// a location: roll and pitch absolute, yaw towards the target in the earth frame
				cmd.param5 = double(ControlData::Frame::AngleAbsoluteFrame);
				cmd.param6 = double(ControlData::Frame::AngleAbsoluteFrame);
				cmd.param7 = float(ControlData::Frame::AngleAbsoluteFrame);
			}

			_gimbal_v1_command_pub.publish(cmd);
			_previous_control_data_type = control_data.type;
		}
	}

	_handle_position_update(control_data);
	const hrt_abstime now = hrt_absolute_time();
	_calculate_angle_output(now);

	vehicle_command_s cmd = _command(vehicle_command_s::VEHICLE_CMD_DO_MOUNT_CONTROL);
	// The command takes pitch first, while _angle_outputs holds roll, pitch, yaw in radians, hence
	// the swapped indices. Outputs of {0, -0.5236, 1.5708} go out as param1 = -30, param2 = 0,
	// param3 = 90 degrees.
	cmd.param1 = math::degrees(_angle_outputs[1]);
	cmd.param2 = math::degrees(_angle_outputs[0]);
	cmd.param3 = math::degrees(_angle_outputs[2]);
	cmd.param7 = 2.f;   // MAVLink targeting
	_gimbal_v1_command_pub.publish(cmd);

	_stream_device_attitude_status();
	gimbal_device_id = 1;
	// Stored last, so that _calculate_angle_output(now) above still ran with the time of the
	// previous update.
	_last_update = now;
}

// Reports the angles just commanded as the attitude; nothing is measured here. It has to follow
// _calculate_angle_output, which sets the angles for this cycle.
void OutputMavlinkV1::_stream_device_attitude_status()
{
	gimbal_device_attitude_status_s status{};
	status.timestamp = hrt_absolute_time();
	matrix::Quatf(matrix::Eulerf(_angle_outputs[0], _angle_outputs[1], _angle_outputs[2])).copyTo(status.q);
	status.device_flags = gimbal_device_attitude_status_s::DEVICE_FLAGS_NEUTRAL
			      | gimbal_device_attitude_status_s::DEVICE_FLAGS_ROLL_LOCK
			      | gimbal_device_attitude_status_s::DEVICE_FLAGS_PITCH_LOCK;
	status.gimbal_device_id = 0;
	_attitude_status_pub.publish(status);
}

void OutputMavlinkV1::print_status() const
{
	KAV_INFO_RAW("Output: MAVLink gimbal protocol v1\n");
}

// Unlike v1, this path does not call _calculate_angle_output: it forwards the quaternion and rate
// setpoints and leaves the motion to the device.
void OutputMavlinkV2::update(const ControlData &control_data, bool new_setpoints, uint8_t &gimbal_device_id)
{
	_check_for_gimbal_device_information();
	const hrt_abstime now = hrt_absolute_time();

	// Until a device has answered, one call per second (1000000 us) sends a request and returns,
	// publishing no setpoint and leaving the caller's gimbal_device_id as it was. The calls in
	// between carry on below with device id 0.
	if (!_gimbal_device_found && now - _last_gimbal_device_checked > 1000000) {
		_request_gimbal_device_information();
		_last_gimbal_device_checked = now;
		return;
	}

	if (new_setpoints) {
		_set_angle_setpoints(control_data);
		_handle_position_update(control_data);
		_last_update = now;

	} else {
		_handle_position_update(control_data);
	}

	gimbal_device_id = _gimbal_device_found ? _gimbal_device_id : 0;
	_publish_gimbal_device_set_attitude();
}

// Once set, _gimbal_device_found is not cleared again, so the requests stop with the first answer.
// A later message still replaces the id.
void OutputMavlinkV2::_check_for_gimbal_device_information()
{
	gimbal_device_information_s info;

	if (_gimbal_device_information_sub.update(&info)) {
		_gimbal_device_found = true;
		_gimbal_device_id = info.gimbal_device_id;
	}
}

void OutputMavlinkV2::_request_gimbal_device_information()
{
	vehicle_command_s cmd{};
	cmd.timestamp = hrt_absolute_time();
	cmd.command = vehicle_command_s::VEHICLE_CMD_REQUEST_MESSAGE;
	cmd.param1 = 283.f;   // GIMBAL_DEVICE_INFORMATION
	// Target 0/0 is the MAVLink broadcast, needed because the device's component id is what the
	// request is meant to find out.
	cmd.target_system = 0;
	cmd.target_component = 0;
	cmd.source_system = uint8_t(_parameters.mav_sysid);
	cmd.source_component = uint16_t(_parameters.mav_compid);
	_vehicle_command_pub.publish(cmd);
}

void OutputMavlinkV2::_publish_gimbal_device_set_attitude()
{
	gimbal_device_set_attitude_s set_attitude{};
	set_attitude.timestamp = hrt_absolute_time();
	set_attitude.target_system = uint8_t(_parameters.mav_sysid);
	// The device is addressed within the autopilot's own system, by the id it reported. Before it
	// is found, 0 addresses all components.
	set_attitude.target_component = _gimbal_device_found ? _gimbal_device_id : 0;

	for (int i = 0; i < 4; i++) {
		set_attitude.q[i] = _q_setpoint[i];
	}

	set_attitude.angular_velocity_x = _angle_velocity[0];
	set_attitude.angular_velocity_y = _angle_velocity[1];
	set_attitude.angular_velocity_z = _angle_velocity[2];
	// Each absolute axis adds its lock bits; yaw sets either 80 (64 + 16) or 32, so the two yaw
	// frames exclude each other. All three axes absolute gives 4 + 8 + 80 = 92, none gives 32.
	set_attitude.flags = (_absolute_angle[0] ? 4 : 0) | (_absolute_angle[1] ? 8 : 0) | (_absolute_angle[2] ? 80 : 32);
	_gimbal_device_set_attitude_pub.publish(set_attitude);
}

void OutputMavlinkV2::print_status() const
{
	KAV_INFO_RAW("Output: MAVLink gimbal protocol v2\n");
	KAV_INFO_RAW("  quaternion: [%.1f %.1f %.1f %.1f]\n", double(_q_setpoint[0]), double(_q_setpoint[1]),
	       double(_q_setpoint[2]), double(_q_setpoint[3]));
	KAV_INFO_RAW("  angular velocity: [%.1f %.1f %.1f]\n", double(_angle_velocity[0]), double(_angle_velocity[1]),
	       double(_angle_velocity[2]));

	if (_gimbal_device_found) {
		KAV_INFO_RAW("  gimbal device compid found: %d\n", _gimbal_device_id);

	} else {
		KAV_INFO_RAW("  gimbal device compid not found\n");
	}
}

} // namespace gimbal
