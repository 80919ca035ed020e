#pragma once
// Fixed-wing land detector: landed when disarmed, while waiting for a launch or clamped to the runway,
// without a position before take-off, or once airspeed, ground speed, climb rate and horizontal
// acceleration (and, without speed information, the rotation) have stayed low for LNDFW_TRIG_TIME.

#include "LandDetector.h"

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
	bool _get_landed_state() override;

private:
	bool launchPending(hrt_abstime now);

	vIDI::Subscription _airspeed_validated_sub{ORB_ID(airspeed_validated)};
	vIDI::Subscription _launch_detection_status_sub{ORB_ID(launch_detection_status)};
	vIDI::Subscription _fixed_wing_runway_control_sub{ORB_ID(fixed_wing_runway_control)};

	float _airspeed_filtered{0.f};
	float _velocity_xy_filtered{0.f};
	float _velocity_z_filtered{0.f};
	float _xy_accel_filtered{0.f};
	float _velocity_rot_filtered{0.f};

	DEFINE_PARAMETERS_CUSTOM_PARENT(
		LandDetector,
		(ParamFloat<kav::params::LNDFW_XYACC_MAX>) _param_lndfw_xyaccel_max,
		(ParamFloat<kav::params::LNDFW_AIRSPD_MAX>) _param_lndfw_airspd,
		(ParamFloat<kav::params::LNDFW_VEL_XY_MAX>) _param_lndfw_vel_xy_max,
		(ParamFloat<kav::params::LNDFW_VEL_Z_MAX>) _param_lndfw_vel_z_max,
		(ParamFloat<kav::params::LNDFW_ROT_MAX>) _param_lndfw_rot_max,
		(ParamFloat<kav::params::LNDFW_TRIG_TIME>) _param_lndfw_trig_time
	)
};

} // namespace land_detector
