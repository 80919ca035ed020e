// The base of the gimbal manager's inputs.

#include "input.h"

#include <kav_os/fs.h>
#include <kav_platform_common/log.h>
#include <lib/vehicle_command/command_addressing.h>
#include <mathlib/mathlib.h>
#include <matrix/math.hpp>
#include <vidi/vIDI.h>

#include <math.h>

namespace gimbal
{

void InputBase::control_data_set_lon_lat(ControlData &control_data, double lon, double lat, float altitude)
{
	control_data.type = ControlData::Type::LonLat;
	ControlData::TypeLonLat &l = control_data.type_data.lonlat;
	l.lon = lon;
	l.lat = lat;
	l.altitude = altitude;
	l.roll_offset = NAN;
	l.pitch_fixed_angle = NAN;
	l.pitch_offset = 0.f;
	l.yaw_offset = 0.f;
	control_data.timestamp_last_update = hrt_absolute_time();
}

InputBase::UpdateResult InputBase::handle_roi(const vehicle_roi_s &roi, int triplet_fd, ControlData &control_data,
		uint8_t &cur_roi_mode, bool none_takes_control)
{
	switch (roi.mode) {
	case vehicle_roi_s::ROI_NONE:
		cur_roi_mode = roi.mode;
		control_data.type = ControlData::Type::Neutral;
		control_data.timestamp_last_update = hrt_absolute_time();

		if (none_takes_control) {
			control_data.sysid_primary_control = uint8_t(_parameters.mav_sysid);
			control_data.compid_primary_control = uint8_t(_parameters.mav_compid);
		}

		return UpdateResult::UpdatedActiveOnce;

	case vehicle_roi_s::ROI_WPNEXT: {
			cur_roi_mode = roi.mode;
			position_setpoint_triplet_s triplet{};

			if (triplet_fd >= 0) {
				orb_copy(ORB_ID(position_setpoint_triplet), triplet_fd, &triplet);
			}

			ControlData::TypeLonLat offsets{};
			offsets.roll_offset = roi.roll_offset;
			offsets.pitch_offset = roi.pitch_offset;
			offsets.yaw_offset = roi.yaw_offset;
			set_next_waypoint(control_data, triplet, offsets);
			return UpdateResult::UpdatedActive;
		}

	case vehicle_roi_s::ROI_LOCATION:
		cur_roi_mode = roi.mode;
		control_data_set_lon_lat(control_data, roi.lon, roi.lat, roi.alt);
		control_data.timestamp_last_update = roi.timestamp;
		return UpdateResult::UpdatedActive;

	case vehicle_roi_s::ROI_TARGET:
		KAV_WARN("ROI_TARGET not supported yet");
		return UpdateResult::NoUpdate;

	default:
		return UpdateResult::NoUpdate;
	}
}

InputBase::UpdateResult InputBase::handle_triplet(int triplet_fd, ControlData &control_data, uint8_t cur_roi_mode)
{
	position_setpoint_triplet_s triplet{};
	orb_copy(ORB_ID(position_setpoint_triplet), triplet_fd, &triplet);

	if (cur_roi_mode != vehicle_roi_s::ROI_WPNEXT) {
		return UpdateResult::NoUpdate;
	}

	const ControlData::TypeLonLat offsets = control_data.type_data.lonlat;
	set_next_waypoint(control_data, triplet, offsets);
	return UpdateResult::UpdatedActive;
}

void InputBase::set_next_waypoint(ControlData &control_data, const position_setpoint_triplet_s &triplet,
				  const ControlData::TypeLonLat &offsets)
{
	control_data_set_lon_lat(control_data, triplet.current.lon, triplet.current.lat, triplet.current.alt);
	control_data.timestamp_last_update = triplet.timestamp;
	ControlData::TypeLonLat &l = control_data.type_data.lonlat;
	l.pitch_fixed_angle = -10.f;
	l.roll_offset = offsets.roll_offset;
	l.pitch_offset = offsets.pitch_offset;
	l.yaw_offset = offsets.yaw_offset;
}

bool InputBase::mount_mode(const vehicle_command_s &cmd, int &mode)
{
	if (!isfinite(cmd.param7) || cmd.param7 < 0.f || cmd.param7 >= 5.f) {
		return false;
	}

	mode = int(cmd.param7);
	return true;
}

bool InputBase::set_mount_angles(const vehicle_command_s &cmd, ControlData &control_data, bool wrap_yaw)
{
	if (!isfinite(cmd.param1) || !isfinite(cmd.param2) || !isfinite(cmd.param3)) {
		return false;
	}

	float yaw = math::radians(cmd.param3);

	if (wrap_yaw && yaw > kPi) {
		yaw -= 2.f * kPi;
	}

	control_data.type = ControlData::Type::Angle;
	ControlData::TypeAngle &a = control_data.type_data.angle;
	matrix::Quatf(matrix::Eulerf(math::radians(cmd.param2), math::radians(cmd.param1), yaw)).copyTo(a.q);
	a.frames[0] = ControlData::Frame::AngleAbsoluteFrame;
	a.frames[1] = ControlData::Frame::AngleAbsoluteFrame;
	a.frames[2] = ControlData::Frame::AngleBodyFrame;

	for (float &w : a.angular_velocity) {
		w = NAN;
	}

	control_data.timestamp_last_update = hrt_absolute_time();
	return true;
}

bool InputBase::set_mount_location(const vehicle_command_s &cmd, ControlData &control_data)
{
	if (!isfinite(cmd.param4) || !isfinite(cmd.param5) || !isfinite(cmd.param6) || fabs(cmd.param5) > 90.0
	    || fabs(cmd.param6) > 180.0) {
		return false;
	}

	control_data_set_lon_lat(control_data, cmd.param6, cmd.param5, cmd.param4);
	return true;
}

bool InputBase::set_mount_frames(const vehicle_command_s &cmd, ControlData &control_data)
{
	const float fields[3] {float(cmd.param5), float(cmd.param6), cmd.param7};

	for (float f : fields) {
		if (!isfinite(f)) {
			return false;
		}
	}

	control_data.type = ControlData::Type::Angle;

	for (int i = 0; i < 3; i++) {
		const long frame = lroundf(math::constrain(fields[i], -10.f, 10.f));
		control_data.type_data.angle.frames[i] = (frame == 1 || frame == 2) ? ControlData::Frame(frame) :
				ControlData::Frame::AngleBodyFrame;
	}

	control_data.timestamp_last_update = hrt_absolute_time();
	return true;
}

bool InputBase::addressed_here(const vehicle_command_s &cmd) const
{
	return vehicle_command_is_for(cmd, uint8_t(_parameters.mav_sysid), uint8_t(_parameters.mav_compid));
}

void InputBase::answer(const vehicle_command_s &cmd, uint8_t result)
{
	vehicle_command_ack_s ack{};
	ack.timestamp = hrt_absolute_time();
	ack.command = cmd.command;
	ack.result = result;
	ack.target_system = cmd.source_system;
	ack.target_component = cmd.source_component;
	_ack_pub.publish(ack);
}

int poll_topics(const int *fds, bool *updated, unsigned count, unsigned timeout_ms)
{
	constexpr unsigned kMax = 8;
	kav_pollfd polls[kMax] {};

	if (count > kMax) {
		return -EINVAL;
	}

	for (unsigned i = 0; i < count; i++) {
		polls[i].fd = fds[i];
		polls[i].events = KAV_POLLIN;
		updated[i] = false;
	}

	const int ret = kav_poll(polls, count, int(timeout_ms));

	if (ret <= 0) {
		return ret;
	}

	int news = 0;

	for (unsigned i = 0; i < count; i++) {
		updated[i] = (polls[i].revents & KAV_POLLIN) != 0;
		news += updated[i] ? 1 : 0;
	}

	return news;
}

void unsubscribe_topic(int &fd)
{
	if (fd >= 0) {
		orb_unsubscribe(fd);
		fd = -1;
	}
}

unsigned elapsed_ms(hrt_abstime since)
{
	return unsigned(hrt_elapsed_time(&since) / 1000);
}

} // namespace gimbal
