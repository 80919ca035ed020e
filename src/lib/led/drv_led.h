#pragma once
// The status LED device.

#define LED0_DEVICE_PATH "/dev/led0"

// ioctl requests; the argument is the LED number.
#define LED_ON     0x2800
#define LED_OFF    0x2801
#define LED_TOGGLE 0x2802

#ifdef __cplusplus
extern "C" {
#endif

// Creates the device once; a second call does nothing. 0, or a negative errno.
int drv_led_start(void);

// The board's LED functions that the device drives (the status LED of this board, whatever the number).
void led_init(void);
void led_on(int led);
void led_off(int led);
void led_toggle(int led);

#ifdef __cplusplus
}
#endif
