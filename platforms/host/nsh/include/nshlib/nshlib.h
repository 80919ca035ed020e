#pragma once
// The shell of the stand-in: start scripts and interactive sessions.

#ifdef __cplusplus
extern "C" {
#endif

// "nsh [script]": runs the script (the start script), then an interactive session on the host's
// terminal, in one shell. Returns when the terminal input ends.
int nsh_main(int argc, char *argv[]);

// Prints every command of the start script as "+ command" (the shell's `set -x`), for tests.
void nsh_trace_start_script(int on);

// "sh script": runs a script in a new shell; its exit status.
int sh_main(int argc, char *argv[]);

// An interactive session in a new shell reading its commands from a descriptor of the file system
// (-1: the host's terminal); output goes to the calling task's standard output.
int nsh_session(int fd);

// A block device (the SD card) that mount and mkfatfs map onto a host folder; 0 or -errno.
int nsh_register_block_device(const char *device, const char *host_dir);
int nsh_unregister_block_device(const char *device);

#ifdef __cplusplus
}
#endif
