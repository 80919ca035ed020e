#pragma once
// The processor's system reset. On the host the image's process ends; whoever started it decides
// what runs next (see the host image's boot loader stand-in).

#ifdef __cplusplus
extern "C" {
#endif

#define KAV_SYSTEM_RESET_EXIT_NORMAL     80
#define KAV_SYSTEM_RESET_EXIT_BOOTLOADER 81
#define KAV_SYSTEM_RESET_EXIT_ISP        82

// Does not return. status: 0 normal, 1 boot loader, 2 ISP (only the exit code differs).
int kav_up_systemreset(int status) __attribute__((noreturn));

#ifdef __cplusplus
}
#endif
