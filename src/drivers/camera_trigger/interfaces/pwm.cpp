/*
 * Drives the shutter by switching the trigger outputs between two pulse widths. setup() keeps only
 * the pins the PWM trigger driver granted, so later calls to trigger() reach no others.
 */
#include "pwm.h"

#include <kav_arch/pwm_servo.h>
#include <kav_platform_common/log.h>
#include <lib/parameters/param.h>


void camera_pwm_set(int pin, int32_t pulse_us)
{
	// Limited before the cast to 16 bits, which would wrap a negative value: -5 becomes 0, 2500
	// becomes 2000.
	const int32_t limited = pulse_us < 0 ? 0 : (pulse_us > 2000 ? 2000 : pulse_us);
	up_pwm_trigger_set(unsigned(pin), uint16_t(limited));
}

CameraInterfacePWM::CameraInterfacePWM()
{
	param_get(param_find("TRIG_PWM_SHOOT"), &_pwm_camera_shoot);
	param_get(param_find("TRIG_PWM_NEUTRAL"), &_pwm_camera_neutral);
	get_pins();
}

CameraInterfacePWM::~CameraInterfacePWM()
{
	up_pwm_trigger_deinit();
}

void CameraInterfacePWM::setup()
{
	uint32_t mask = 0;

	for (int i = 0; i < kMaxPins && _pins[i] >= 0; i++) {
		if (_pins[i] < 32) {
			mask |= 1u << _pins[i];
		}
	}

	const int ret = up_pwm_trigger_init(mask);

	if (ret < 0) {
		KAV_ERR("up_pwm_trigger_init failed (%i)", ret);
	}

	const uint32_t obtained = ret < 0 ? 0 : uint32_t(ret);

	// i moves on only past a pin that is kept, because drop_pin() shifts the next one into entry
	// i. With pins 4 and 5 and only 5 granted, 5 moves to entry 0 and is checked there.
	for (int i = 0; i < kMaxPins && _pins[i] >= 0;) {
		if (!(obtained & (1u << _pins[i]))) {
			drop_pin(i);
			continue;
		}

		i++;
	}

	set_all(_pwm_camera_neutral);
}

void CameraInterfacePWM::set_all(int32_t pulse_us)
{
	for (int i = 0; i < kMaxPins && _pins[i] >= 0; i++) {
		camera_pwm_set(_pins[i], pulse_us);
	}
}

void CameraInterfacePWM::trigger(bool trigger_on_true)
{
	set_all(trigger_on_true ? _pwm_camera_shoot : _pwm_camera_neutral);
}

void CameraInterfacePWM::info()
{
	char pins[kMaxPins * 5 + 1];
	format_pins(pins, sizeof(pins));

	KAV_INFO("PWM trigger mode, pins enabled: %s", pins);
}
