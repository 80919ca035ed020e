#pragma once
// What the fixed-wing attitude and rate controllers share: whether the vehicle flies on its wings, and
// the airspeed they work with.

#include <drivers/drv_hrt.h>
#include <vidi/topics/airspeed_validated.h>
#include <vidi/topics/vehicle_status.h>

#include <cmath>

namespace fixed_wing
{

// A fixed wing, or a VTOL in a transition that is not a tailsitter's.
inline bool in_fixed_wing_flight(const vehicle_status_s &status)
{
	return status.vehicle_type == vehicle_status_s::VEHICLE_TYPE_FIXED_WING
	       || (status.in_transition_mode && !status.is_vtol_tailsitter);
}

// A calibrated airspeed that is finite and less than 1 s old (none before the first message).
inline bool airspeed_valid(const airspeed_validated_s &airspeed, hrt_abstime now)
{
	return airspeed.timestamp != 0 && std::isfinite(airspeed.calibrated_airspeed_m_s) && airspeed.timestamp <= now
	       && now - airspeed.timestamp < 1000000;
}

// The airspeed assumed without a measurement: the stall speed on a VTOL hovering (rotary wing and not
// in transition), else the trim airspeed.
inline float airspeed_fallback(const vehicle_status_s &status, float trim, float stall)
{
	const bool hovering = status.is_vtol && status.vehicle_type == vehicle_status_s::VEHICLE_TYPE_ROTARY_WING
			      && !status.in_transition_mode;
	return hovering ? stall : trim;
}

} // namespace fixed_wing
