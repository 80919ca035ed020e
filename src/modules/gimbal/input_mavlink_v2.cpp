// The gimbal manager protocol v2 as an input: set-attitude and manual-control requests of the primary
// controller, the navigator's region of interest and the gimbal manager commands.

#include "input_mavlink.h"

#include <kav_platform_common/log.h>
#include <mathlib/mathlib.h>
#include <vidi/vIDI.h>

#include <math.h>
#include <stdio.h>

namespace gimbal
{

namespace
{

// AUX mounts: has neutral, roll lock, pitch axis, pitch lock, yaw axis, yaw lock, points at a location
constexpr uint32_t kAuxCapFlags = 132530;

// A primary-controller field of DO_GIMBAL_MANAGER_CONFIGURE; false when the field means nothing.
bool configured_id(float field, uint8_t own, uint8_t source, uint8_t current, uint8_t &out)
{
	// The finite test comes first, since lroundf() of a NaN or infinity has no defined result. The
	// lower bound leaves room for rounding: -3.4 becomes -3, while exactly -3.5 becomes -4 and is
	// refused in the default case.
	if (!isfinite(field) || field < -3.5f || field > 255.5f) {
		return false;
	}

	const long value = lroundf(field);

	switch (value) {
	// -1 leaves this half of the primary controller's id as it was.
	case -1: out = current; return true;

	// -2 puts the autopilot's own id in charge, whoever sent the command.
	case -2: out = own; return true;

	// -3 releases control, but only for the holder: with current 255, a sender 255 yields 0, while
	// a sender 1 leaves 255 in place. The system and component fields are judged separately, one
	// call each.
	case -3: out = (source == current) ? 0 : current; return true;

	default:
		if (value < 0) {
			return false;
		}

		out = uint8_t(value);
		return true;
	}
}

} // namespace

InputMavlinkGimbalV2::~InputMavlinkGimbalV2()
{
	// Iterates by reference, so that unsubscribe_topic() gets the array element itself and not a
	// copy.
	for (int &fd : _subs) {
		unsubscribe_topic(fd);
	}
}

int InputMavlinkGimbalV2::initialize()
{
	_subs[kSetAttitude] = orb_subscribe(ORB_ID(gimbal_manager_set_attitude));
	_subs[kRoi] = orb_subscribe(ORB_ID(vehicle_roi));
	_subs[kTriplet] = orb_subscribe(ORB_ID(position_setpoint_triplet));
	_subs[kCommand] = orb_subscribe(ORB_ID(vehicle_command));
	_subs[kManualControl] = orb_subscribe(ORB_ID(gimbal_manager_set_manual_control));

	// Checked after all five subscriptions were tried. One failure fails the whole input, and the
	// descriptors that did open stay in _subs until the destructor releases them.
	for (int fd : _subs) {
		if (fd < 0) {
			return -EINVAL;
		}
	}

	return 0;
}

// Both ids must match, so another component of the controlling system does not count as the
// primary controller.
bool InputMavlinkGimbalV2::_from_primary(const ControlData &control_data, uint8_t sysid, uint8_t compid) const
{
	return sysid == control_data.sysid_primary_control && compid == control_data.compid_primary_control;
}

// Handles messages until timeout_ms has passed, not just the first one, and returns the last
// result that was not NoUpdate. The topics of one pass are taken in a fixed order, so when several
// request something at once, the later block overwrites control_data.
InputMavlinkGimbalV2::UpdateResult InputMavlinkGimbalV2::update(unsigned int timeout_ms, ControlData &control_data,
		bool)
{
	UpdateResult result = UpdateResult::NoUpdate;
	const hrt_abstime start = hrt_absolute_time();
	unsigned remaining = timeout_ms;

	while (true) {
		bool updated[kTopics] {};

		// Covers both a timeout (0) and a poll error (negative). A result from an earlier pass is
		// kept, and _report() still runs.
		if (poll_topics(_subs, updated, kTopics, remaining) <= 0) {
			break;
		}

		if (updated[kSetAttitude]) {
			gimbal_manager_set_attitude_s set_attitude{};
			orb_copy(ORB_ID(gimbal_manager_set_attitude), _subs[kSetAttitude], &set_attitude);

			if (_from_primary(control_data, set_attitude.origin_sysid, set_attitude.origin_compid)) {
				_set_control_data_from_set_attitude(control_data, set_attitude.flags, matrix::Quatf(set_attitude.q),
								    matrix::Vector3f(set_attitude.angular_velocity_x, set_attitude.angular_velocity_y,
										    set_attitude.angular_velocity_z));
				result = UpdateResult::UpdatedActive;

			} else {
				// A request from anyone but the primary controller leaves control_data untouched,
				// and the caller learns that something arrived without taking effect.
				result = UpdateResult::UpdatedNotActive;
			}
		}

		if (updated[kRoi]) {
			vehicle_roi_s roi{};
			orb_copy(ORB_ID(vehicle_roi), _subs[kRoi], &roi);
			// The triplet subscription goes along because a region of interest may depend on the
			// navigator's current waypoint.
			const UpdateResult r = handle_roi(roi, _subs[kTriplet], control_data, _cur_roi_mode, false);
			// NoUpdate must not erase what another topic achieved in this call, so the earlier
			// result stands.
			result = r != UpdateResult::NoUpdate ? r : result;
		}

		if (updated[kTriplet]) {
			const UpdateResult r = handle_triplet(_subs[kTriplet], control_data, _cur_roi_mode);
			result = r != UpdateResult::NoUpdate ? r : result;
		}

		if (updated[kCommand]) {
			vehicle_command_s cmd{};
			orb_copy(ORB_ID(vehicle_command), _subs[kCommand], &cmd);
			const UpdateResult r = _process_command(control_data, cmd);
			result = r != UpdateResult::NoUpdate ? r : result;
		}

		if (updated[kManualControl]) {
			gimbal_manager_set_manual_control_s manual{};
			orb_copy(ORB_ID(gimbal_manager_set_manual_control), _subs[kManualControl], &manual);

			if (_from_primary(control_data, manual.origin_sysid, manual.origin_compid)) {
				// Pitch and yaw are used as radians without scaling. If either is missing, the
				// whole quaternion becomes NaN, which OutputBase reads as "keep the last valid
				// angles".
				const matrix::Quatf q = (isfinite(manual.pitch) && isfinite(manual.yaw))
							? matrix::Quatf(matrix::Eulerf(0.f, manual.pitch, manual.yaw))
							: matrix::Quatf(NAN, NAN, NAN, NAN);
				// The rates are fractions of the configured maximum in degrees per second: 0.5
				// with mnt_rate_pitch 30 gives 15 deg/s, about 0.26 rad/s. One missing rate drops
				// both.
				const matrix::Vector3f rates = (isfinite(manual.pitch_rate) && isfinite(manual.yaw_rate))
							       ? matrix::Vector3f(0.f, math::radians(manual.pitch_rate * _parameters.mnt_rate_pitch),
									       math::radians(manual.yaw_rate * _parameters.mnt_rate_yaw))
							       : matrix::Vector3f(NAN, NAN, NAN);
				_set_control_data_from_set_attitude(control_data, manual.flags, q, rates);
				result = UpdateResult::UpdatedActive;

			} else {
				result = UpdateResult::UpdatedNotActive;
			}
		}

		// Measured from the start of the call, so a steady stream of messages cannot stretch the
		// wait beyond timeout_ms. With 50 ms allowed and 20 spent, the next poll gets 30. A
		// timeout of 0 still polls once.
		const unsigned spent = elapsed_ms(start);

		if (spent >= timeout_ms) {
			break;
		}

		remaining = timeout_ms - spent;
	}

	// Runs on every call, even without input, so that status and device information are published
	// while nobody is commanding.
	_report(control_data);
	return result;
}

void InputMavlinkGimbalV2::_report(const ControlData &control_data)
{
	gimbal_device_attitude_status_s device_status;

	// True only for a new device message, so the manager's status goes out at the pace of the
	// device's own.
	if (_gimbal_device_attitude_status_sub.update(&device_status)) {
		gimbal_manager_status_s status{};
		status.timestamp = hrt_absolute_time();
		status.flags = device_status.device_flags;
		status.gimbal_device_id = control_data.device_compid;
		status.primary_control_sysid = control_data.sysid_primary_control;
		status.primary_control_compid = control_data.compid_primary_control;
		_gimbal_manager_status_pub.publish(status);
	}

	// The information is announced once per device id and not on every call. What follows runs
	// only after the id has changed.
	if (control_data.device_compid == _last_device_compid) {
		return;
	}

	gimbal_manager_information_s info{};
	info.gimbal_device_id = control_data.device_compid;

	if (_parameters.mnt_mode_out == int32_t(MntModeOut::MAVLINK_V2)) {
		gimbal_device_information_s device{};

		if (!_gimbal_device_information_sub.update(&device)) {
			return;   // reported once the device has told its limits
		}

		info.cap_flags = device.cap_flags;
		info.roll_min = device.roll_min;
		info.roll_max = device.roll_max;
		info.pitch_min = device.pitch_min;
		info.pitch_max = device.pitch_max;
		info.yaw_min = device.yaw_min;
		info.yaw_max = device.yaw_max;

	} else if (_parameters.mnt_mode_out == int32_t(MntModeOut::AUX)) {
		info.cap_flags = kAuxCapFlags;
		info.pitch_min = math::radians(_parameters.mnt_min_pitch);
		info.pitch_max = math::radians(_parameters.mnt_max_pitch);
		// The range is the full travel, split evenly around zero: 90 degrees gives -45 to 45,
		// stored as about -0.785 to 0.785 rad. Pitch has separate limits and need not be
		// symmetric.
		info.roll_min = -math::radians(_parameters.mnt_range_roll) / 2.f;
		info.roll_max = math::radians(_parameters.mnt_range_roll) / 2.f;
		info.yaw_min = -math::radians(_parameters.mnt_range_yaw) / 2.f;
		info.yaw_max = math::radians(_parameters.mnt_range_yaw) / 2.f;

	} else {
		// Other output modes have nothing to announce, but the id is still recorded so that this
		// is not worked out again on every call.
		_last_device_compid = control_data.device_compid;
		return;
	}

	// Recorded only once the information is complete. Doing it before the device check above would
	// lose the announcement whenever the id shows up ahead of the device's limits.
	_last_device_compid = control_data.device_compid;
	info.timestamp = hrt_absolute_time();
	_gimbal_manager_info_pub.publish(info);
}

// The common end of the set-attitude, manual-control and pitch/yaw paths. Callers check the sender
// first, as nothing here does. Angles are in radians and rates in radians per second.
void InputMavlinkGimbalV2::_set_control_data_from_set_attitude(ControlData &control_data, uint32_t flags,
		const matrix::Quatf &q, const matrix::Vector3f &angular_velocity)
{
	control_data.timestamp_last_update = hrt_absolute_time();

	if (flags & gimbal_manager_set_attitude_s::GIMBAL_MANAGER_FLAGS_RETRACT) {
		return;
	}

	// Neutral takes precedence over the lock flags, the quaternion and the rates, none of which
	// are stored in that case.
	if (flags & gimbal_manager_set_attitude_s::GIMBAL_MANAGER_FLAGS_NEUTRAL) {
		control_data.type = ControlData::Type::Neutral;
		return;
	}

	control_data.type = ControlData::Type::Angle;
	ControlData::TypeAngle &a = control_data.type_data.angle;
	// NaN values are copied on purpose: the output treats each as absent, which allows a request
	// with rates alone.
	q.copyTo(a.q);
	angular_velocity.copyTo(a.angular_velocity);
	// The order roll, pitch, yaw has to match the frames array, since the loop pairs them by
	// index. With only the yaw lock set, yaw holds an earth-frame angle while roll and pitch
	// follow the vehicle.
	const uint32_t locks[3] {gimbal_manager_set_attitude_s::GIMBAL_MANAGER_FLAGS_ROLL_LOCK,
				 gimbal_manager_set_attitude_s::GIMBAL_MANAGER_FLAGS_PITCH_LOCK,
				 gimbal_manager_set_attitude_s::GIMBAL_MANAGER_FLAGS_YAW_LOCK};

	for (int i = 0; i < 3; i++) {
		a.frames[i] = (flags & locks[i]) ? ControlData::Frame::AngleAbsoluteFrame : ControlData::Frame::AngleBodyFrame;
	}
}

InputMavlinkGimbalV2::UpdateResult InputMavlinkGimbalV2::_process_command(ControlData &control_data,
		const vehicle_command_s &cmd)
{
	// Leaves without an answer, so that a command meant for another component gets no
	// acknowledgement from here.
	if (!addressed_here(cmd)) {
		return UpdateResult::NoUpdate;
	}

	switch (cmd.command) {
	case vehicle_command_s::VEHICLE_CMD_DO_MOUNT_CONTROL: {
			int mode = -1;
			bool valid = mount_mode(cmd, mode);
			UpdateResult result = UpdateResult::NoUpdate;

			// Commands from inside the vehicle skip this check and may point the mount whoever
			// holds control.
			if (cmd.from_external && !_from_primary(control_data, cmd.source_system, uint8_t(cmd.source_component))) {
				valid = false;   // from outside, only the controller points the mount

			} else if (valid && mode <= 1) {
				// Modes 0 and 1 are treated alike: both bring the mount to neutral.
				control_data.type = ControlData::Type::Neutral;
				control_data.timestamp_last_update = hrt_absolute_time();
				result = UpdateResult::UpdatedActiveOnce;

			} else if (valid && mode == 2) {
				// The helper may refuse the parameters, which turns valid to false. The result set
				// on the next line then does not count, because the return below falls back to
				// NoUpdate.
				valid = set_mount_angles(cmd, control_data, true);
				result = UpdateResult::UpdatedActive;

			} else if (valid && mode == 4) {
				valid = set_mount_location(cmd, control_data);
				result = UpdateResult::UpdatedActive;
			}

			answer(cmd, valid ? vehicle_command_ack_s::VEHICLE_CMD_RESULT_ACCEPTED :
			       vehicle_command_ack_s::VEHICLE_CMD_RESULT_DENIED);
			return valid ? result : UpdateResult::NoUpdate;
		}

	case vehicle_command_s::VEHICLE_CMD_DO_MOUNT_CONFIGURE: {
			const bool valid = set_mount_frames(cmd, control_data);
			answer(cmd, valid ? vehicle_command_ack_s::VEHICLE_CMD_RESULT_ACCEPTED :
			       vehicle_command_ack_s::VEHICLE_CMD_RESULT_DENIED);
			return valid ? UpdateResult::UpdatedActive : UpdateResult::NoUpdate;
		}

	case vehicle_command_s::VEHICLE_CMD_DO_GIMBAL_MANAGER_CONFIGURE:
		return _configure(control_data, cmd);

	case vehicle_command_s::VEHICLE_CMD_DO_GIMBAL_MANAGER_PITCHYAW:
		return _pitch_yaw(control_data, cmd);

	default:
		return UpdateResult::NoUpdate;
	}
}

// Changes who holds primary control and never where the gimbal points. Each path through here
// answers the command exactly once.
InputMavlinkGimbalV2::UpdateResult InputMavlinkGimbalV2::_configure(ControlData &control_data,
		const vehicle_command_s &cmd)
{
	const uint8_t source_sys = cmd.source_system;
	const uint8_t source_comp = uint8_t(cmd.source_component);
	const uint8_t current_sys = control_data.sysid_primary_control;
	const uint8_t current_comp = control_data.compid_primary_control;
	// 0/0 stands for no controller at all, and then an external sender may claim control.
	const bool nobody = current_sys == 0 && current_comp == 0;

	if (cmd.from_external && !nobody && !_from_primary(control_data, source_sys, source_comp)) {
		// from outside, control moves only when nobody or the sender holds it
		answer(cmd, vehicle_command_ack_s::VEHICLE_CMD_RESULT_DENIED);
		return UpdateResult::NoUpdate;
	}

	// The new ids are built in locals and stored only after both fields have passed, so a bad
	// param2 cannot leave a new system id paired with the old component id.
	uint8_t new_sys = current_sys;
	uint8_t new_comp = current_comp;
	bool valid = true;

	if (!configured_id(cmd.param1, uint8_t(_parameters.mav_sysid), source_sys, current_sys, new_sys)) {
		KAV_WARN("Unknown param1 value for DO_GIMBAL_MANAGER_CONFIGURE");
		valid = false;
	}

	// Tested even if param1 was bad, so that one attempt logs a warning for each wrong field.
	if (!configured_id(cmd.param2, uint8_t(_parameters.mav_compid), source_comp, current_comp, new_comp)) {
		KAV_WARN("Unknown param2 value for DO_GIMBAL_MANAGER_CONFIGURE");
		valid = false;
	}

	if (!valid) {
		answer(cmd, vehicle_command_ack_s::VEHICLE_CMD_RESULT_DENIED);
		return UpdateResult::NoUpdate;
	}

	answer(cmd, vehicle_command_ack_s::VEHICLE_CMD_RESULT_ACCEPTED);

	if (new_sys != current_sys || new_comp != current_comp) {
		KAV_INFO("Configured primary gimbal control sysid/compid from %d/%d to %d/%d", current_sys, current_comp,
			 new_sys, new_comp);
		control_data.sysid_primary_control = new_sys;
		control_data.compid_primary_control = new_comp;
	}

	// The pointing request itself is unchanged, so there is no update to report even though
	// control may have moved. The new ids show in the next status that _report() publishes.
	return UpdateResult::NoUpdate;
}

InputMavlinkGimbalV2::UpdateResult InputMavlinkGimbalV2::_pitch_yaw(ControlData &control_data,
		const vehicle_command_s &cmd)
{
	const uint8_t source_sys = cmd.source_system;
	const uint8_t source_comp = uint8_t(cmd.source_component);

	// Unlike the mount commands and _configure(), this applies to internal senders too: they have
	// to become primary through the configure command before they can point the gimbal.
	if (!_from_primary(control_data, source_sys, source_comp)) {
		KAV_INFO("GIMBAL_MANAGER_PITCHYAW from %d/%d denied, in control: %d/%d", source_sys, source_comp,
			 control_data.sysid_primary_control, control_data.compid_primary_control);
		answer(cmd, vehicle_command_ack_s::VEHICLE_CMD_RESULT_DENIED);
		return UpdateResult::UpdatedNotActive;
	}

	const double flags = cmd.param5;

	// Checked before the cast, since converting a negative, NaN or too large floating-point value
	// to uint32_t is undefined. 4294967295 is the largest value that fits.
	if (!isfinite(flags) || flags < 0.0 || flags > 4294967295.0) {
		answer(cmd, vehicle_command_ack_s::VEHICLE_CMD_RESULT_DENIED);
		return UpdateResult::NoUpdate;
	}

	// Angles arrive in degrees; one that is not finite counts as 0, which keeps the quaternion
	// finite.
	const float pitch = isfinite(cmd.param1) ? math::radians(cmd.param1) : 0.f;
	const float yaw = isfinite(cmd.param2) ? math::radians(cmd.param2) : 0.f;
	// There is no roll rate in this command, hence the NaN. A NaN in param3 or param4 survives the
	// conversion and means no rate on that axis.
	const matrix::Vector3f rates(NAN, math::radians(cmd.param3), math::radians(cmd.param4));
	_set_control_data_from_set_attitude(control_data, uint32_t(flags), matrix::Quatf(matrix::Eulerf(0.f, pitch, yaw)),
					    rates);
	answer(cmd, vehicle_command_ack_s::VEHICLE_CMD_RESULT_ACCEPTED);
	return UpdateResult::UpdatedActiveOnce;
}

void InputMavlinkGimbalV2::print_status() const
{
	KAV_INFO_RAW("Input: Mavlink (Gimbal V2)\n");
}

} // namespace gimbal
