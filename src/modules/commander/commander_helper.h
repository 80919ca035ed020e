#pragma once
// Operator feedback of the commander: buzzer tunes and status LEDs.

#include <drivers/drv_hrt.h>
#include <vidi/topics/led_control.h>
#include <vidi/topics/tune_control.h>

#include <stdint.h>

namespace commander_helper
{

enum class TuneID : uint8_t {
	STOP = 0,
	STARTUP = 1,
	ERROR_TUNE = 2,
	NOTIFY_POSITIVE = 3,
	NOTIFY_NEUTRAL = 4,
	NOTIFY_NEGATIVE = 5,
	ARMING_WARNING = 6,
	BATTERY_WARNING_SLOW = 7,
	BATTERY_WARNING_FAST = 8,
	GPS_WARNING = 9,
	ARMING_FAILURE = 10,
	PARACHUTE_RELEASE = 11,
	SINGLE_BEEP = 12,
	HOME_SET = 13,
};

// Duration of a timed tune, 0 for an untimed one.
hrt_abstime tune_duration(uint8_t tune_id);

int buzzer_init();
void buzzer_deinit();
void set_tune(uint8_t tune_id);
void set_tune_override(uint8_t tune_id);

void tune_home_set(bool use_buzzer);
void tune_mission_ok(bool use_buzzer);
void tune_mission_warn(bool use_buzzer);
void tune_mission_fail(bool use_buzzer);
void tune_positive(bool use_buzzer);
void tune_neutral(bool use_buzzer);
void tune_negative(bool use_buzzer);
void tune_failsafe(bool use_buzzer);

int led_init();
void led_deinit();
void led_on(int led);
void led_off(int led);
void rgbled_set_color_and_mode(uint8_t color, uint8_t mode, uint8_t blinks, uint8_t priority);
void rgbled_set_color_and_mode(uint8_t color, uint8_t mode);

// 0 no blink message, 1 active, 2 just ended.
int blink_msg_state();

} // namespace commander_helper
