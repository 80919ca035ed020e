// VTOL land detector.

#include "VtolLandDetector.h"

namespace land_detector
{

bool VtolLandDetector::_get_landed_state()
{
	// In fixed-wing flight low thrust can be normal gliding, so the thrust-based multicopter
	// stages are bypassed and only disarming counts.
	return fixedWingFlight() ? !_armed : MulticopterLandDetector::_get_landed_state();
}

bool VtolLandDetector::_get_maybe_landed_state()
{
	return fixedWingFlight() ? !_armed : MulticopterLandDetector::_get_maybe_landed_state();
}

bool VtolLandDetector::_get_freefall_state()
{
	return !fixedWingFlight() && MulticopterLandDetector::_get_freefall_state();
}

} // namespace land_detector
