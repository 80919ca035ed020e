// Worker completion, tunes and status LEDs of each cycle.

#include "Commander.hpp"

#include "commander_helper.h"

#include <vidi/topics/led_control.h>
#include <vidi/topics/tune_control.h>

using namespace commander_helper;

// Turns the commander's state into sound and light. checkWorkerThread collects a finished worker
// result and, if a calibration was running, plays its outcome and raises _status_changed.
// updateTunes and control_status_leds each walk an ordered chain of conditions, so the first match
// hides those below it.
void Commander::checkWorkerThread()
{
	if (!_worker_thread.hasResult()) {
		return;
	}

	const int ret = _worker_thread.getResultAndReset();
	_actuator_armed.in_esc_calibration_mode = false;

	if (_vehicle_status.calibration_enabled) {
		_vehicle_status.calibration_enabled = false;

		if (ret == 0) {
			tune_positive(true);

		} else {
			tune_negative(true);
		}

		_status_changed = true;
	}
}

void Commander::updateTunes()
{
	const bool hil = _vehicle_status.hil_state == vehicle_status_s::HIL_STATE_ON;

	// Sounds once per arming: _arm_tune_played stays set until the vehicle is disarmed, so later
	// armed cycles reach the branches below.
	if (isArmed() && !_arm_tune_played) {
		set_tune(tune_control_s::TUNE_ID_ARMING_WARNING);
		_arm_tune_played = true;

	} else if (_battery_warning == 2 && !_vehicle_status.usb_connected && !hil) {
		set_tune(tune_control_s::TUNE_ID_BATTERY_WARNING_FAST);

	} else if (_battery_warning == 1 && !hil) {
		set_tune(tune_control_s::TUNE_ID_BATTERY_WARNING_SLOW);

	} else if (_vehicle_status.failsafe && isArmed()) {
		tune_failsafe(true);

	} else if (_multicopter_throw_launch.state() == ThrowLaunchState::ARMED) {
		set_tune(tune_control_s::TUNE_ID_ARMING_WARNING);

	} else {
		set_tune(tune_control_s::TUNE_ID_STOP);
	}

	if (!isArmed()) {
		// The flag still being set while disarmed marks the first cycle after a disarm, so the
		// neutral tune is requested once.
		if (_arm_tune_played) {
			tune_neutral(true);
		}

		_arm_tune_played = false;
	}
}

void Commander::control_status_leds(bool changed, uint8_t battery_warning)
{
	const hrt_abstime now = hrt_absolute_time();
	bool overload_changed = false;
	cpuload_s cpuload;

	if (_cpuload_sub.update(&cpuload)) {
		const float cpu_max = _param_com_cpu_max.get();
		// A limit of zero or less switches off the load test; the RAM test still applies.
		const bool overloaded = (cpu_max > 0.f && cpuload.load * 100.f > cpu_max) || cpuload.ram_usage > 0.99f;

		// Keeps the time of the first overloaded sample; a single sample without overload clears
		// it.
		if (overloaded && _overload_start == 0) {
			_overload_start = now;

		} else if (!overloaded) {
			_overload_start = 0;
		}

		overload_changed = overloaded != _overloaded;
		_overloaded = overloaded;
	}

	const int blink = blink_msg_state();

	// At 1, neither the RGB LED nor the led_on/led_off choice at the end is touched.
	if (blink == 1) {
		return;
	}

	if (changed || blink == 2 || overload_changed) {
		const hrt_abstime overload_time = _overload_start == 0 ? 0 : now - _overload_start;
		// Times are in microseconds: an overload shows after more than 1 ms when armed, 250 ms
		// when disarmed.
		const bool show_overload = _overload_start != 0 && overload_time > (isArmed() ? 1000 : 250000);

		if (show_overload) {
			rgbled_set_color_and_mode(led_control_s::COLOR_PURPLE, led_control_s::MODE_BLINK_FAST);

		} else if (_multicopter_throw_launch.state() == ThrowLaunchState::ARMED) {
			rgbled_set_color_and_mode(led_control_s::COLOR_YELLOW, led_control_s::MODE_BLINK_FAST);

		} else if (!isArmed() && !_vehicle_status.pre_flight_checks_pass) {
			rgbled_set_color_and_mode(led_control_s::COLOR_RED, led_control_s::MODE_BLINK_FAST);

		} else {
			const uint8_t mode = isArmed() ? led_control_s::MODE_ON : led_control_s::MODE_BREATHE;
			uint8_t color = led_control_s::COLOR_GREEN;

			if (_vehicle_status.failsafe) {
				color = led_control_s::COLOR_PURPLE;

			} else if (battery_warning == 1) {
				color = led_control_s::COLOR_AMBER;

			} else if (battery_warning == 2) {
				color = led_control_s::COLOR_RED;

			} else if (_failsafe_flags.home_position_invalid || _failsafe_flags.global_position_invalid) {
				color = led_control_s::COLOR_BLUE;
			}

			rgbled_set_color_and_mode(color, mode);
		}
	}

	if (isArmed() && !_vehicle_status.failsafe) {
		led_on(1);

	} else {
		led_off(1);
	}
}
