#pragma once
#include <csignal>

// Ending the console (end of its input, SIGINT, SIGTERM, SIGQUIT, SIGHUP) shuts the image down: a parameter change
// that the autosave has not written yet is saved, the shutdown hook's owner finishes (the logger closes
// its files; at most 5 s), then the image ends with status 0.

// ctrl-C, kill, ctrl-\ and the terminal closed: each ends the image the same way, and the boot loader
// hands each on to it.
constexpr int kConsoleEndSignals[] = {SIGINT, SIGTERM, SIGQUIT, SIGHUP};

// Those signals as a set.
inline sigset_t console_end_signal_set()
{
	sigset_t set;
	sigemptyset(&set);

	for (int sig : kConsoleEndSignals) {
		sigaddset(&set, sig);
	}

	return set;
}

// Catches those signals and starts the task that shuts down when one arrives. Called in the
// image's process before the shell starts; 0 or a negative errno.
int console_end_init();

// The shutdown itself; does not return.
[[noreturn]] void console_end_shutdown();
