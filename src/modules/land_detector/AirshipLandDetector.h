#pragma once
// Airship land detector: never in ground contact; landed while auto-landing or disarmed.

#include "LandDetector.h"

namespace land_detector
{

class AirshipLandDetector : public LandDetector
{
public:
	AirshipLandDetector() = default;
	~AirshipLandDetector() override = default;

protected:
	bool _get_ground_contact_state() override { return false; }

	bool _get_landed_state() override
	{
		return _vehicle_status.nav_state == vehicle_status_s::NAVIGATION_STATE_AUTO_LAND || !_armed;
	}
};

} // namespace land_detector
