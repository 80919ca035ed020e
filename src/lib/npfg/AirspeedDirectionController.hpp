#pragma once

// Lateral acceleration (m/s^2, positive to the right) from the error of the airspeed direction.

class AirspeedDirectionController
{
public:
	float controlHeading(float heading_sp, float heading, float airspeed) const;

	void setGain(float gain) { p_gain_ = gain; }

private:
	float p_gain_{0.8885f};
};
