#pragma once
// Board reset and the reset-mode word the boot loader reads after it.

#include <stdint.h>

typedef enum reset_mode_e {
	BOARD_RESET_MODE_CLEAR = 0,
	BOARD_RESET_MODE_BOOT_TO_BL = 1,
	BOARD_RESET_MODE_BOOT_TO_VALID_APP = 2,
	BOARD_RESET_MODE_CAN_BL = 3,
	BOARD_RESET_MODE_RTC_BOOT_FWOK = 4,
} reset_mode_e;

#ifdef __cplusplus
extern "C" {
#endif

// Writes the mode's word into RTC backup register 0; -1 for an unknown mode.
int board_configure_reset(reset_mode_e mode, uint32_t arg);
// Makes the outputs safe before a reset; waits 100 ms afterwards when status is not negative.
void board_on_reset(int status);
// The last step of a reboot: status 1 enters the boot loader. Does not return.
int board_reset(int status);

#ifdef __cplusplus
}
#endif
