#pragma once
// The processor's system reset. On the stand-in the image's process ends with an exit code that
// tells the mode (kav_host/reset_exit.h); whoever started it decides what runs next.

#ifdef __cplusplus
extern "C" {
#endif

// Does not return. status: 0 normal, 1 boot loader, 2 ISP (only the exit code differs).
int kav_up_systemreset(int status) __attribute__((noreturn));

#ifdef __cplusplus
}
#endif
