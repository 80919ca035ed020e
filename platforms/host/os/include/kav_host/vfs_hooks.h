#pragma once
// The stand-in's file system as the shell, the host board and tests reach it from outside.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Host path of a target path, for the shell and tests; 0 or -ENOENT.
int kav_host_path(const char *target, char *out, size_t len);

// The simulated card behind the mount at target (for tests and the stand-in's board): capacity in
// bytes (0: the host's file system; statfs reports it and writes beyond it fail with ENOSPC),
// write_err (every write and sync fails with it; 0: none), removed (every open, write, sync,
// statfs, mkdir and unlink fails with ENODEV). 0 or -ENOENT when target is not a mount.
int kav_card_set(const char *target, uint64_t capacity, int write_err, bool removed);

// The first failure of a write to descriptor fd through a task's standard output since the last call
// (a negative errno; -EIO for a short write), or 0; for the shell's redirections. Clears it.
int kav_stdout_write_error_take(int fd);

// Power cut during a write to the SD card, for tests: the n-th write from now (1 = the next) to a file
// under /fs/microsd reaches the card only up to the next 512-byte sector boundary of the file, then
// the process ends at once with KAV_POWER_CUT_EXIT_STATUS. 0 disarms. The environment variable
// KAV_POWER_CUT_WRITE=n arms it for the process.
#define KAV_POWER_CUT_EXIT_STATUS 75
void kav_fs_power_cut_after(uint64_t nth_write);

#ifdef __cplusplus
}
#endif
