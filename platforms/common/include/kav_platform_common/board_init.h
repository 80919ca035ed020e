#pragma once
// The board's start hooks, called by the operating system and its shell.

#ifdef __cplusplus
extern "C" {
#endif

// Before the operating system starts: early pin set-up.
void stm32_boardinitialize(void);
// From the shell's start, once: power, platform services, storage. 0 on success.
int board_app_initialize(void);

// The platform services in their order (console buffer, timer, work queues, parameters, bus, log).
int kav_platform_init(void);
// Applies the storage manifest.
int kav_platform_configure(void);

#ifdef __cplusplus
}
#endif
