#pragma once
// Rover land detector: always on the ground; landed at the end of a return, when descending or
// landing, and otherwise when disarmed. Leaving landed takes 0.5 s.

#include "LandDetector.h"

#include <vidi/Subscription.hpp>
#include <vidi/topics/position_setpoint_triplet.h>
#include <vidi/topics/vehicle_global_position.h>

namespace land_detector
{

class RoverLandDetector : public LandDetector
{
public:
	RoverLandDetector();
	~RoverLandDetector() override = default;

protected:
	bool _get_ground_contact_state() override { return true; }
	bool _get_landed_state() override;

private:
	// the return's destination is within NAV_ACC_RAD and nothing follows it
	bool returnDestinationReached();

	vIDI::Subscription _vehicle_global_position_sub{ORB_ID(vehicle_global_position)};
	vIDI::Subscription _position_setpoint_triplet_sub{ORB_ID(position_setpoint_triplet)};

	DEFINE_PARAMETERS_CUSTOM_PARENT(
		LandDetector,
		(ParamFloat<kav::params::NAV_ACC_RAD>) _param_nav_acc_rad
	)
};

} // namespace land_detector
