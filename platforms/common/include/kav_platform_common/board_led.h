#pragma once
// The board's status LED (active low) and USB power sense.

#ifdef __cplusplus
extern "C" {
#endif

void led_init(void);
void led_on(int led);
void led_off(int led);
void led_toggle(int led);
// 0 when USB power is present, 1 otherwise.
int board_read_VBUS_state(void);

#ifdef __cplusplus
}
#endif
