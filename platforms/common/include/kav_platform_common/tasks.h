#pragma once
// Spawning and ending tasks.

#include <kav_os/pthread.h>
#include <kav_os/task.h>

#define SCHED_DEFAULT KAV_SCHED_FIFO
#ifndef SCHED_FIFO
#define SCHED_FIFO KAV_SCHED_FIFO
#endif
#define SCHED_PRIORITY_MAX KAV_SCHED_PRIORITY_MAX
#define SCHED_PRIORITY_MIN KAV_SCHED_PRIORITY_MIN
#define SCHED_PRIORITY_DEFAULT KAV_SCHED_PRIORITY_DEFAULT

typedef int kav_task_t;

#ifdef __cplusplus
extern "C" {
#endif

// Starts entry(argc, argv) as a task; argv (null-terminated, without the task name) is copied and the
// task receives its name as argv[0]. Returns the task id, or a negative errno.
kav_task_t kav_task_spawn_cmd(const char *name, int scheduler, int priority, int stack_size, kav_main_t entry,
			      char *const argv[]);

// kav_task_delete(id) comes with <kav_os/task.h>.

// The name of the calling task.
const char *kav_get_taskname(void);

#ifdef __cplusplus
}
#endif
