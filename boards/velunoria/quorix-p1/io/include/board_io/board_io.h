#pragma once
// The quorix-p1's general pins: the board GPIO table, the status LED and the USB power sense.

#include <stdint.h>

#include <lib/led/drv_led.h>   // led_init, led_on, led_off, led_toggle

#ifdef __cplusplus
extern "C" {
#endif

// The board GPIO table in its configuration order (chip configuration words of <chip/stm32_gpio.h>).
extern const uint32_t board_gpio_table[];
extern const unsigned board_gpio_table_count;

// Configures every pin of the table.
void board_gpio_init(void);

// 0 when USB power is present (PA9 reads high), 1 otherwise.
int board_read_VBUS_state(void);

#ifdef __cplusplus
}
#endif
