#pragma once
// VTOL land detector: the multicopter detector while hovering; in fixed-wing flight maybe landed and
// landed only when disarmed, and no free fall.

#include "MulticopterLandDetector.h"

namespace land_detector
{

class VtolLandDetector : public MulticopterLandDetector
{
public:
	VtolLandDetector() = default;
	~VtolLandDetector() override = default;

protected:
	bool _get_landed_state() override;
	bool _get_maybe_landed_state() override;
	bool _get_freefall_state() override;

private:
	bool fixedWingFlight() const { return _vehicle_status.vehicle_type == vehicle_status_s::VEHICLE_TYPE_FIXED_WING; }
};

} // namespace land_detector
