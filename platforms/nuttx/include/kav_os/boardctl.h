#pragma once
// Board control requests. A reset calls the board's reset hook, else the system reset (on the
// stand-in that ends the process with an exit code that tells the reset mode).

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BOARDIOC_RESET 0x0101   // argument: 0 normal, 1 boot loader, 2 ISP

#include <kav_os/reset.h>

// 0 or a negative errno; a reset that happens does not return.
int boardctl(unsigned int cmd, uintptr_t arg);

// The board's reset (status as passed to BOARDIOC_RESET); null restores the system reset.
typedef int (*kav_board_reset_t)(int status);
void kav_board_set_reset(kav_board_reset_t reset);

// Components currently holding off an external reset, one bit per LockoutComponent value.
uint32_t kav_board_reset_lockout_mask(void);

#ifdef __cplusplus
}
#endif
