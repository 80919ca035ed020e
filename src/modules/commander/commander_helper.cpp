// Tunes on tune_control and LEDs on led_control and the board LED device.

#include "commander_helper.h"

#include <drv_led.h>
#include <kav_os/fs.h>
#include <kav_platform_common/log.h>
#include <vidi/Publication.hpp>

#include <new>

namespace commander_helper
{

namespace
{

// Gives the operator feedback by publishing tunes and LED patterns, and switches the board LEDs
// through their device. The feedback functions start a fast blink in a colour of their own and add
// a tune when the buzzer is wanted. State lives in file-level variables without locking: the
// current tune with its end time, and the end of the blink message. The init functions must run
// first, since without a publication or an open device the outputs are silently skipped.
constexpr hrt_abstime kBlinkMsgTime = 700000;

vIDI::Publication<tune_control_s> *g_tune_pub{nullptr};
uint8_t g_current_tune{0};
hrt_abstime g_tune_end{0};

vIDI::Publication<led_control_s> *g_led_pub{nullptr};
int g_led_fd{-1};
hrt_abstime g_blink_msg_end{0};

void publish_tune(uint8_t tune_id, bool tune_override)
{
	if (g_tune_pub == nullptr) {
		return;
	}

	tune_control_s tune{};
	tune.tune_id = tune_id;
	tune.tune_override = tune_override;
	tune.volume = tune_control_s::VOLUME_LEVEL_DEFAULT;
	tune.timestamp = hrt_absolute_time();
	g_tune_pub->publish(tune);
}

void blink_msg(uint8_t color)
{
	g_blink_msg_end = hrt_absolute_time() + kBlinkMsgTime;
	rgbled_set_color_and_mode(color, led_control_s::MODE_BLINK_FAST);
}

} // namespace

// Microseconds. An id outside this list, the stop tune included, yields 0 and can neither hold off
// other tunes nor cut a timed one short.
hrt_abstime tune_duration(uint8_t tune_id)
{
	switch (tune_id) {
	case tune_control_s::TUNE_ID_NOTIFY_POSITIVE: return 800000;

	case tune_control_s::TUNE_ID_NOTIFY_NEUTRAL: return 500000;

	case tune_control_s::TUNE_ID_NOTIFY_NEGATIVE: return 900000;

	case tune_control_s::TUNE_ID_ARMING_WARNING: return 3000000;

	case tune_control_s::TUNE_ID_BATTERY_WARNING_SLOW: return 800000;

	case tune_control_s::TUNE_ID_BATTERY_WARNING_FAST: return 800000;

	case tune_control_s::TUNE_ID_SINGLE_BEEP: return 300000;

	case tune_control_s::TUNE_ID_HOME_SET: return 800000;

	default: return 0;
	}
}

int buzzer_init()
{
	if (g_tune_pub == nullptr) {
		g_tune_pub = new (std::nothrow) vIDI::Publication<tune_control_s>(ORB_ID(tune_control));

		if (g_tune_pub == nullptr) {
			return -12; // -ENOMEM
		}
	}

	// Id 0 counts as already current after this, so `set_tune(0)` sends nothing until another tune
	// has been set.
	g_current_tune = 0;
	g_tune_end = 0;
	return 0;
}

void buzzer_deinit()
{
	delete g_tune_pub;
	// The null pointer turns later tunes into no-ops and lets `buzzer_init` allocate again.
	g_tune_pub = nullptr;
}

void set_tune(uint8_t tune_id)
{
	const hrt_abstime now = hrt_absolute_time();
	const hrt_abstime duration = tune_duration(tune_id);

	// Example: a 0.9 s negative tune starts at 10.0 s. At 10.5 s a repeat or an untimed tune is
	// dropped, not queued, while the 0.8 s positive tune goes out at once and moves the end to
	// 11.3 s.
	if (g_tune_end != 0 && now < g_tune_end) {
		// a timed tune plays: only a different timed tune interrupts it
		if (duration == 0 || tune_id == g_current_tune) {
			return;
		}

	} else if (tune_id == g_current_tune) {
		return;
	}

	publish_tune(tune_id, false);
	g_current_tune = tune_id;
	g_tune_end = duration > 0 ? now + duration : 0;
}

void set_tune_override(uint8_t tune_id)
{
	// Skips the bookkeeping of `set_tune`: repeats are sent each time, and the current tune and
	// its end time stay as they were.
	publish_tune(tune_id, true);
}

void tune_home_set(bool use_buzzer)
{
	blink_msg(led_control_s::COLOR_GREEN);

	if (use_buzzer) { set_tune(tune_control_s::TUNE_ID_HOME_SET); }
}

void tune_mission_ok(bool use_buzzer) { tune_positive(use_buzzer); }

void tune_mission_warn(bool use_buzzer)
{
	blink_msg(led_control_s::COLOR_YELLOW);

	if (use_buzzer) { set_tune(tune_control_s::TUNE_ID_NOTIFY_NEUTRAL); }
}

void tune_mission_fail(bool use_buzzer) { tune_negative(use_buzzer); }

void tune_positive(bool use_buzzer)
{
	blink_msg(led_control_s::COLOR_GREEN);

	if (use_buzzer) { set_tune(tune_control_s::TUNE_ID_NOTIFY_POSITIVE); }
}

void tune_neutral(bool use_buzzer)
{
	blink_msg(led_control_s::COLOR_WHITE);

	if (use_buzzer) { set_tune(tune_control_s::TUNE_ID_NOTIFY_NEUTRAL); }
}

void tune_negative(bool use_buzzer)
{
	blink_msg(led_control_s::COLOR_RED);

	if (use_buzzer) { set_tune(tune_control_s::TUNE_ID_NOTIFY_NEGATIVE); }
}

void tune_failsafe(bool use_buzzer)
{
	// The blink starts whether or not the buzzer is wanted, as in the other feedback functions.
	blink_msg(led_control_s::COLOR_PURPLE);

	if (use_buzzer) { set_tune(tune_control_s::TUNE_ID_BATTERY_WARNING_FAST); }
}

int blink_msg_state()
{
	if (g_blink_msg_end == 0) {
		return 0;
	}

	// The end is reported once: reading it clears the time, so the next call returns 0. A second
	// reader would miss the 2. For a blink started at 0, a call at 0.5 s gives 1 and one at 0.71 s
	// gives 2.
	if (hrt_absolute_time() > g_blink_msg_end) {
		g_blink_msg_end = 0;
		return 2;
	}

	return 1;
}

int led_init()
{
	g_blink_msg_end = 0;

	if (g_led_pub == nullptr) {
		g_led_pub = new (std::nothrow) vIDI::Publication<led_control_s>(ORB_ID(led_control));

		if (g_led_pub == nullptr) {
			return -12; // -ENOMEM
		}
	}

	led_control_s led{};
	led.led_mask = 0xff;
	led.mode = led_control_s::MODE_OFF;
	led.priority = 0;
	led.timestamp = hrt_absolute_time();
	g_led_pub->publish(led);

	g_led_fd = kav_open(LED0_DEVICE_PATH, KAV_O_RDONLY);

	// The publication made above stays, so `rgbled_set_color_and_mode` keeps working without the
	// board device.
	if (g_led_fd < 0) {
		KAV_ERR("LED: open %s failed (%i)", LED0_DEVICE_PATH, g_led_fd);
		return g_led_fd;
	}

	led_on(3);
	led_on(0);
	led_off(0);

	// Called directly because `led_on` does not pass on the result of the ioctl.
	if (kav_ioctl(g_led_fd, LED_ON, 1) < 0) {
		KAV_ERR("Amber LED: ioctl fail");
		return -1;
	}

	led_off(1);
	return 0;
}

void led_deinit()
{
	if (g_led_fd >= 0) {
		kav_close(g_led_fd);
		// A descriptor of -1 makes `led_on` and `led_off` do nothing.
		g_led_fd = -1;
	}

	delete g_led_pub;
	g_led_pub = nullptr;
}

void led_on(int led)
{
	if (g_led_fd >= 0) {
		kav_ioctl(g_led_fd, LED_ON, (unsigned long)led);
	}
}

void led_off(int led)
{
	if (g_led_fd >= 0) {
		kav_ioctl(g_led_fd, LED_OFF, (unsigned long)led);
	}
}

void rgbled_set_color_and_mode(uint8_t color, uint8_t mode, uint8_t blinks, uint8_t priority)
{
	if (g_led_pub == nullptr) {
		return;
	}

	led_control_s led{};
	led.led_mask = 0xff;
	led.color = color;
	led.mode = mode;
	led.num_blinks = blinks;
	led.priority = priority;
	led.timestamp = hrt_absolute_time();
	g_led_pub->publish(led);
}

void rgbled_set_color_and_mode(uint8_t color, uint8_t mode)
{
	rgbled_set_color_and_mode(color, mode, 0, 0);
}

} // namespace commander_helper
