#pragma once
// Ending the console (end of its input, SIGINT, SIGTERM) shuts the image down: a parameter change
// that the autosave has not written yet is saved, the shutdown hook's owner finishes (the logger closes
// its files; at most 5 s), then the image ends with status 0.

// Catches SIGINT and SIGTERM and starts the task that shuts down when one arrives. Called in the
// image's process before the shell starts; 0 or a negative errno.
int console_end_init();

// The shutdown itself; does not return.
[[noreturn]] void console_end_shutdown();
