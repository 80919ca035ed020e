// Rover land detector.

#include "RoverLandDetector.h"

#include <geo/geo.h>

namespace land_detector
{

RoverLandDetector::RoverLandDetector()
{
	// The delay applies to leaving landed, so a short change of condition does not report a
	// departure.
	_landed_hysteresis.set_hysteresis_time_from(true, 500000);
}

bool RoverLandDetector::returnDestinationReached()
{
	vehicle_global_position_s global_position;
	position_setpoint_triplet_s triplet;

	// copy() reads the latest sample even when it is not new, so the check works between updates.
	// A missing position or an invalid target counts as not reached.
	if (!_vehicle_global_position_sub.copy(&global_position) || !_position_setpoint_triplet_sub.copy(&triplet)
	    || !triplet.current.valid) {
		return false;
	}

	// NaN coordinates give a NaN distance, which is not within the radius
	const float distance = get_distance_to_next_waypoint(global_position.lat, global_position.lon,
			       triplet.current.lat, triplet.current.lon);
	// A valid next setpoint means the route continues, so being close is not yet the end.
	return distance < _param_nav_acc_rad.get() && !triplet.next.valid;
}

bool RoverLandDetector::_get_landed_state()
{
	switch (_vehicle_status.nav_state) {
	case vehicle_status_s::NAVIGATION_STATE_AUTO_RTL:
		return !_armed || returnDestinationReached();

	case vehicle_status_s::NAVIGATION_STATE_DESCEND:
	case vehicle_status_s::NAVIGATION_STATE_AUTO_LAND:
		return true;

	default:
		return !_armed;
	}
}

} // namespace land_detector
