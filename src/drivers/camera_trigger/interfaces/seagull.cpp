/*
 * Controls the camera adapter by pulse widths on a pair of outputs. setup() picks the pair, a
 * power pulse through send_toggle_power() switches the camera on, and only then do trigger() and
 * send_keep_alive() have an effect.
 */
#include "seagull.h"
#include "pwm.h"

#include <kav_arch/pwm_servo.h>
#include <kav_platform_common/log.h>

namespace
{
constexpr int32_t kPowerOn = 1900;
constexpr int32_t kHigh = 1700;
constexpr int32_t kNeutral = 1500;
constexpr int32_t kIdle = 900;
} // namespace

CameraInterfaceSeagull::CameraInterfaceSeagull()
{
	get_pins();
}

CameraInterfaceSeagull::~CameraInterfaceSeagull()
{
	up_pwm_trigger_deinit();
}

void CameraInterfaceSeagull::setup()
{
	// Tries table entries 0 and 1, then 2 and 3, and so on, and takes the first pair granted in
	// full.
	for (int i = 0; i + 1 < kMaxPins && _pins[i] >= 0 && _pins[i + 1] >= 0; i += 2) {
		const uint32_t pair = (1u << _pins[i]) | (1u << _pins[i + 1]);
		const int ret = up_pwm_trigger_init(pair);

		if (ret >= 0 && (uint32_t(ret) & pair) == pair) {
			_first = _pins[i];
			_second = _pins[i + 1];
			camera_pwm_set(_first, kIdle);
			camera_pwm_set(_second, kIdle);
			return;
		}

		KAV_ERR("up_pwm_trigger_init failed (%i)", ret);
	}

	KAV_ERR("Bad pin configuration - Seagull MAP2 requires 2 consecutive pins for control.");
}

void CameraInterfaceSeagull::trigger(bool trigger_on_true)
{
	if (_camera_is_on && _second >= 0) {
		camera_pwm_set(_second, trigger_on_true ? kHigh : kNeutral);
	}
}

void CameraInterfaceSeagull::send_keep_alive(bool enable)
{
	if (_camera_is_on && _first >= 0) {
		camera_pwm_set(_first, enable ? kHigh : kNeutral);
	}
}

void CameraInterfaceSeagull::send_toggle_power(bool enable)
{
	// _first and _second are set together, so one check covers both.
	if (_first < 0) {
		return;
	}

	camera_pwm_set(_second, kNeutral);
	camera_pwm_set(_first, enable ? kPowerOn : kNeutral);

	// The state flips when the pulse ends, so the camera counts as off during its first power
	// pulse, and a second pulse turns it off again.
	if (!enable) {
		_camera_is_on = !_camera_is_on;
	}
}

void CameraInterfaceSeagull::info()
{
	KAV_INFO("PWM trigger mode (Seagull MAP2) , pins enabled : [%d][%d][%d][%d][%d][%d]", _pins[5], _pins[4],
		 _pins[3], _pins[2], _pins[1], _pins[0]);
}
