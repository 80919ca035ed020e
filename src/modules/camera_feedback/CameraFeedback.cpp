/*
 * Turns camera trigger records into geotags that carry the trigger's own time. init() registers
 * the trigger callback, which schedules Run(). Run() drains the waiting triggers, pairs them with
 * the latest position, attitude and gimbal status, and publishes the result. request_stop()
 * schedules the item as well, so that Run() sees the exit flag and does the cleanup itself.
 */
#include "CameraFeedback.hpp"

#include <kav_platform_common/log.h>
#include <lib/parameters/param.h>

ModuleBase::Descriptor CameraFeedback::desc{CameraFeedback::task_spawn, CameraFeedback::custom_command,
		CameraFeedback::print_usage};

CameraFeedback::CameraFeedback() :
	WorkItem("camera_feedback", kav::wq_configurations::hp_default)
{
	// Read once, at construction: a later change of the parameter has no effect on a running
	// module.
	param_get(param_find("CAM_CAP_FBACK"), &_cam_cap_fback);
}

CameraFeedback::~CameraFeedback()
{
	_trigger_sub.unregisterCallback();
}

bool CameraFeedback::init()
{
	if (!_trigger_sub.registerCallback()) {
		KAV_ERR("callback registration failed");
		return false;
	}

	_capture_pub.advertise();
	return true;
}

void CameraFeedback::request_stop()
{
	ModuleBase::request_stop();
	ScheduleNow();
}

matrix::Quatf CameraFeedback::camera_attitude(const matrix::Quatf &vehicle,
		const gimbal_device_attitude_status_s *gimbal, hrt_abstime now)
{
	// A stamp ahead of now is tested first, because the unsigned difference would wrap to a huge
	// age. An age of 999999 us is fresh, one of exactly 1000000 us is stale.
	const bool fresh = gimbal != nullptr && gimbal->timestamp != 0
			   && (gimbal->timestamp > now || now - gimbal->timestamp < kGimbalTimeoutUs);

	if (!fresh) {
		return vehicle;
	}

	const matrix::Quatf q_gimbal(gimbal->q);

	if (gimbal->device_flags & gimbal_device_attitude_status_s::DEVICE_FLAGS_YAW_LOCK) {
		return q_gimbal;
	}

	// Only the vehicle's yaw is applied; its roll and pitch stay out of the result. Vehicle yaw 90
	// deg and gimbal yaw 20 deg give 110 deg.
	const matrix::Quatf q_yaw(matrix::Eulerf(0.f, 0.f, matrix::Eulerf(vehicle).psi()));
	return q_yaw * q_gimbal;
}

void CameraFeedback::Run()
{
	if (should_exit()) {
		_trigger_sub.unregisterCallback();
		exit_and_cleanup(desc);
		return;
	}

	camera_trigger_s trigger;

	while (_trigger_sub.update(&trigger)) {
		vehicle_global_position_s gpos{};
		vehicle_attitude_s att{};
		_gpos_sub.copy(&gpos);
		_att_sub.copy(&att);

		// The records are zeroed before the copy, so a zero timestamp also covers a topic that has
		// given no data yet.
		if (trigger.timestamp == 0 || gpos.timestamp == 0 || att.timestamp == 0
		    || (_cam_cap_fback > 0 && !trigger.feedback)) {
			continue;
		}

		gimbal_device_attitude_status_s gimbal{};
		const bool have_gimbal = _gimbal_sub.copy(&gimbal);
		const matrix::Quatf q = camera_attitude(matrix::Quatf(att.q), have_gimbal ? &gimbal : nullptr,
							hrt_absolute_time());

		camera_capture_s capture{};
		capture.timestamp = trigger.timestamp;
		capture.timestamp_utc = trigger.timestamp_utc;
		capture.seq = trigger.seq;
		capture.lat = gpos.lat;
		capture.lon = gpos.lon;
		capture.alt = gpos.alt;
		capture.ground_distance = gpos.terrain_alt_valid ? gpos.alt - gpos.terrain_alt : -1.f;
		q.copyTo(capture.q);
		capture.result = 1;
		_capture_pub.publish(capture);
	}
}

int CameraFeedback::task_spawn(int, char *[])
{
	return spawn_work_item<CameraFeedback>(desc);
}

int CameraFeedback::custom_command(int, char *[])
{
	print_usage("unknown command");
	return -1;
}

int CameraFeedback::print_usage(const char *reason)
{
	if (reason != nullptr) {
		KAV_WARN("%s", reason);
	}

	PRINT_MODULE_USAGE_NAME("camera_feedback", "system");
	PRINT_MODULE_USAGE_COMMAND_DESCR("start", "Start the geotagging of camera shots");
	PRINT_MODULE_USAGE_DEFAULT_COMMANDS();
	return 0;
}

extern "C" int camera_feedback_main(int argc, char *argv[])
{
	return ModuleBase::main(CameraFeedback::desc, argc, argv);
}
