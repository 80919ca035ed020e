#pragma once
// Camera feedback: every shot on camera_trigger becomes a geotag on camera_capture, with the vehicle's
// global position, the height above ground when known and the camera's attitude (from a fresh gimbal
// status, else the vehicle's). With CAM_CAP_FBACK only the exposures measured by camera capture count.

#include <kav_platform_common/kav_work_queue/WorkItem.hpp>
#include <kav_platform_common/module.h>
#include <matrix/math.hpp>
#include <vidi/Publication.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/SubscriptionCallback.hpp>
#include <vidi/topics/camera_capture.h>
#include <vidi/topics/camera_trigger.h>
#include <vidi/topics/gimbal_device_attitude_status.h>
#include <vidi/topics/vehicle_attitude.h>
#include <vidi/topics/vehicle_global_position.h>

class CameraFeedback : public ModuleBase, public kav::WorkItem
{
public:
	static constexpr hrt_abstime kGimbalTimeoutUs = 1000000;

	static Descriptor desc;

	CameraFeedback();
	~CameraFeedback() override;

	static int task_spawn(int argc, char *argv[]);
	static int custom_command(int argc, char *argv[]);
	static int print_usage(const char *reason = nullptr);

	kav::WorkItem *module_work_item() override { return this; }
	// The item runs on shots only: it is woken to see the request.
	void request_stop() override;

	bool init();

	// The camera's attitude: a fresh gimbal status (earth frame with yaw lock, else turned by the
	// vehicle's yaw), else the vehicle's attitude.
	static matrix::Quatf camera_attitude(const matrix::Quatf &vehicle, const gimbal_device_attitude_status_s *gimbal,
					     hrt_abstime now);

private:
	void Run() override;

	vIDI::SubscriptionCallbackWorkItem _trigger_sub{this, ORB_ID(camera_trigger)};
	vIDI::Subscription _gpos_sub{ORB_ID(vehicle_global_position)};
	vIDI::Subscription _att_sub{ORB_ID(vehicle_attitude)};
	vIDI::Subscription _gimbal_sub{ORB_ID(gimbal_device_attitude_status)};
	vIDI::Publication<camera_capture_s> _capture_pub{ORB_ID(camera_capture)};

	int32_t _cam_cap_fback{0};
};
