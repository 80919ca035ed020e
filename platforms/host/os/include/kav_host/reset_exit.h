#pragma once
// The exit codes of the stand-in's system reset: the image's process ends with the reset mode.

#define KAV_SYSTEM_RESET_EXIT_NORMAL     80
#define KAV_SYSTEM_RESET_EXIT_BOOTLOADER 81
#define KAV_SYSTEM_RESET_EXIT_ISP        82
