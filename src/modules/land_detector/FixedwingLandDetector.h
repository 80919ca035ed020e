#pragma once
// Fixed-wing land detector: landed when disarmed, while waiting for a launch or clamped to the runway,
// without a recent position, or once airspeed, ground speed, climb rate and horizontal acceleration
// (and, without speed information, the rotation) have stayed low for LNDFW_TRIG_TIME.

#include "LandDetector.h"

#include <lib/parameters/param.h>
#include <vidi/Subscription.hpp>
#include <vidi/topics/airspeed_validated.h>
#include <vidi/topics/fixed_wing_runway_control.h>
#include <vidi/topics/launch_detection_status.h>

namespace land_detector
{

class FixedwingLandDetector : public LandDetector
{
public:
	FixedwingLandDetector();
	~FixedwingLandDetector() override = default;

protected:
	void _update_params() override;
	bool _get_landed_state() override;

private:
	vIDI::Subscription _airspeed_validated_sub{ORB_ID(airspeed_validated)};
	vIDI::Subscription _launch_detection_status_sub{ORB_ID(launch_detection_status)};
	vIDI::Subscription _fixed_wing_runway_control_sub{ORB_ID(fixed_wing_runway_control)};

	float _airspeed_filtered{0.f};
	float _velocity_xy_filtered{0.f};
	float _velocity_z_filtered{0.f};
	float _xy_accel_filtered{0.f};
	float _velocity_rot_filtered{0.f};

	struct {
		param_t xy_accel_max;
		param_t airspeed_max;
		param_t vel_xy_max;
		param_t vel_z_max;
		param_t rot_max;
		param_t trig_time;
	} _param_handles{};

	struct {
		float xy_accel_max{8.f};
		float airspeed_max{6.f};
		float vel_xy_max{5.f};
		float vel_z_max{1.f};
		float rot_max{0.5f};   // deg/s
		float trig_time{2.f};
	} _params;
};

} // namespace land_detector
