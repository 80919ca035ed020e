// The navigator's region of interest and the mount commands as gimbal manager inputs.

#include "input_mavlink.h"

#include <kav_platform_common/log.h>
#include <vidi/vIDI.h>

#include <stdio.h>

namespace gimbal
{

InputMavlinkROI::~InputMavlinkROI()
{
	unsubscribe_topic(_vehicle_roi_sub);
	unsubscribe_topic(_position_setpoint_triplet_sub);
}

int InputMavlinkROI::initialize()
{
	_vehicle_roi_sub = orb_subscribe(ORB_ID(vehicle_roi));
	_position_setpoint_triplet_sub = orb_subscribe(ORB_ID(position_setpoint_triplet));
	return (_vehicle_roi_sub < 0 || _position_setpoint_triplet_sub < 0) ? -EINVAL : 0;
}

InputMavlinkROI::UpdateResult InputMavlinkROI::update(unsigned int timeout_ms, ControlData &control_data, bool)
{
	const int fds[2] {_vehicle_roi_sub, _position_setpoint_triplet_sub};
	bool updated[2] {};

	if (poll_topics(fds, updated, 2, timeout_ms) <= 0) {
		return UpdateResult::NoUpdate;
	}

	if (updated[0]) {
		vehicle_roi_s roi{};
		orb_copy(ORB_ID(vehicle_roi), _vehicle_roi_sub, &roi);
		return handle_roi(roi, _position_setpoint_triplet_sub, control_data, _cur_roi_mode, true);
	}

	return handle_triplet(_position_setpoint_triplet_sub, control_data, _cur_roi_mode);
}

void InputMavlinkROI::print_status() const
{
	KAV_INFO_RAW("Input: Mavlink (ROI)\n");
}

InputMavlinkCmdMount::~InputMavlinkCmdMount()
{
	unsubscribe_topic(_vehicle_command_sub);
}

int InputMavlinkCmdMount::initialize()
{
	_vehicle_command_sub = orb_subscribe(ORB_ID(vehicle_command));
	return _vehicle_command_sub < 0 ? -EINVAL : 0;
}

InputMavlinkCmdMount::UpdateResult InputMavlinkCmdMount::update(unsigned int timeout_ms, ControlData &control_data,
		bool)
{
	const hrt_abstime start = hrt_absolute_time();
	unsigned remaining = timeout_ms;

	while (true) {
		bool updated = false;

		if (poll_topics(&_vehicle_command_sub, &updated, 1, remaining) <= 0) {
			return UpdateResult::NoUpdate;
		}

		vehicle_command_s cmd{};
		orb_copy(ORB_ID(vehicle_command), _vehicle_command_sub, &cmd);
		const UpdateResult result = _process_command(control_data, cmd);

		if (result != UpdateResult::NoUpdate) {
			return result;
		}

		const unsigned spent = elapsed_ms(start);

		if (spent >= timeout_ms) {
			return UpdateResult::NoUpdate;
		}

		remaining = timeout_ms - spent;
	}
}

InputMavlinkCmdMount::UpdateResult InputMavlinkCmdMount::_process_command(ControlData &control_data,
		const vehicle_command_s &cmd)
{
	if (!addressed_here(cmd)) {
		return UpdateResult::NoUpdate;
	}

	UpdateResult result = UpdateResult::NoUpdate;
	bool valid = true;

	if (cmd.command == vehicle_command_s::VEHICLE_CMD_DO_MOUNT_CONTROL) {
		int mode = -1;
		valid = mount_mode(cmd, mode);

		if (valid && mode == 3) {
			// RC targeting: the sticks of this vehicle take over
			control_data.sysid_primary_control = uint8_t(_parameters.mav_sysid);
			control_data.compid_primary_control = uint8_t(_parameters.mav_compid);
			answer(cmd, vehicle_command_ack_s::VEHICLE_CMD_RESULT_ACCEPTED);
			return UpdateResult::NoUpdate;
		}

		if (valid && mode <= 1) {
			control_data.type = ControlData::Type::Neutral;
			control_data.timestamp_last_update = hrt_absolute_time();
			result = UpdateResult::UpdatedActiveOnce;

		} else if (valid && mode == 2) {
			valid = set_mount_angles(cmd, control_data, false);
			result = UpdateResult::UpdatedActive;

		} else if (valid) {
			valid = set_mount_location(cmd, control_data);
			result = UpdateResult::UpdatedActive;
		}

	} else if (cmd.command == vehicle_command_s::VEHICLE_CMD_DO_MOUNT_CONFIGURE) {
		valid = set_mount_frames(cmd, control_data);
		result = UpdateResult::UpdatedActive;

	} else {
		return UpdateResult::NoUpdate;
	}

	if (!valid) {
		answer(cmd, vehicle_command_ack_s::VEHICLE_CMD_RESULT_DENIED);
		return UpdateResult::NoUpdate;
	}

	control_data.sysid_primary_control = cmd.source_system;
	control_data.compid_primary_control = uint8_t(cmd.source_component);
	answer(cmd, vehicle_command_ack_s::VEHICLE_CMD_RESULT_ACCEPTED);
	return result;
}

void InputMavlinkCmdMount::print_status() const
{
	KAV_INFO_RAW("Input: Mavlink (CMD_MOUNT)\n");
}

} // namespace gimbal
