#pragma once
// The builtin command table: every shell command of the image with the priority and stack size of
// its task. A command whose code is not in the image has a null entry and is absent.

#include <kav_os/task.h>

struct builtin_s {
	const char *name;
	int priority;
	int stacksize;
	kav_main_t main;   // null when the command is not in the image
};

extern const builtin_s g_builtins[];
extern const int g_builtin_count;

// The row of a command that is in the image, or null.
const builtin_s *builtin_find(const char *name);

// Starts a command of the table as a task with its priority and stack. argv is the whole command line
// (argv[0] the name), null-terminated. With redirfile the task's standard output goes to that file,
// opened with oflags (KAV_O_*). Returns the task id, or -1 with errno set (ENOENT: not in the image).
int exec_builtin(const char *appname, char *const argv[], const char *redirfile, int oflags);
