#pragma once
// Stack use of tasks: each task's stack is filled with a pattern when the task starts (on the
// stand-in its host stack), and what was overwritten since is its use.

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Host stack size of a task and the bytes of it used so far (the deepest point reached).
// 0, -ESRCH for no such task, -ENOSYS for a thread the stand-in did not start (the program's main thread).
int kav_task_stack_usage(int pid, size_t *size, size_t *used);

#ifdef __cplusplus
}
#endif
