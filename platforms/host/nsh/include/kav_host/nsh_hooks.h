#pragma once
// The shell stand-in as the host image and tests set it up.

#ifdef __cplusplus
extern "C" {
#endif

// Prints every command of the start script as "+ command" (the shell's `set -x`), for tests.
void nsh_trace_start_script(int on);

// A block device (the SD card) that mount and mkfatfs map onto a host folder; 0 or -errno.
int nsh_register_block_device(const char *device, const char *host_dir);
int nsh_unregister_block_device(const char *device);

#ifdef __cplusplus
}
#endif
