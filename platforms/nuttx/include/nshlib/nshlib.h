#pragma once
// The shell: start scripts and interactive sessions.

#ifdef __cplusplus
extern "C" {
#endif

// "nsh [script]": runs the script (the start script), then an interactive session on the console,
// in one shell. Returns when the console input ends.
int nsh_main(int argc, char *argv[]);

// "sh script": runs a script in a new shell; its exit status.
int sh_main(int argc, char *argv[]);

// An interactive session in a new shell reading its commands from a descriptor of the file system
// (-1: the console); output goes to the calling task's standard output.
int nsh_session(int fd);

#ifdef __cplusplus
}
#endif
