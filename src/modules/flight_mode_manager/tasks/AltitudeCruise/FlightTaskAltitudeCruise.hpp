#pragma once
// Altitude mode whose tilt is integrated from the sticks and held, so the vehicle cruises hands-off.

#include "../ManualAltitudeSmoothVel/FlightTaskManualAltitudeSmoothVel.hpp"

class FlightTaskAltitudeCruise : public FlightTaskManualAltitudeSmoothVel
{
public:
	FlightTaskAltitudeCruise() { _sticks_data_required = false; }

	void reActivate() override
	{
		FlightTaskManualAltitudeSmoothVel::reActivate();
		_stick_tilt_xy.reset();
	}

protected:
	void _updateXYSetpoint() override
	{
		_acceleration_setpoint.xy() = _stick_tilt_xy.generateAccelerationSetpointsForAltitudeCruise(
						      _sticks.getPitchRoll(), _deltatime, _yaw, _yaw_setpoint);
	}
};
