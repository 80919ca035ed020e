#pragma once
// Shutter as a servo-style pulse on the trigger outputs: TRIG_PWM_SHOOT while shooting, else
// TRIG_PWM_NEUTRAL.

#include "camera_interface.h"

class CameraInterfacePWM : public CameraInterface
{
public:
	CameraInterfacePWM();
	~CameraInterfacePWM() override;

	void trigger(bool trigger_on_true) override;
	void info() override;
	void setup() override;

private:
	void set_all(int32_t pulse_us);

	int32_t _pwm_camera_shoot{1900};
	int32_t _pwm_camera_neutral{1500};
};

// Sets a trigger output's pulse, limited to 0..2000 us.
void camera_pwm_set(int pin, int32_t pulse_us);
