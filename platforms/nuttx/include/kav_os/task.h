#pragma once
// Tasks: named threads with a task id, a priority and a stack size, listed for the load monitor.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int (*kav_main_t)(int argc, char *argv[]);

#define KAV_TASK_NAME_MAX 32
#define KAV_MAX_TASKS 128

// Creates a task running entry(argc, argv); argv is copied (null-terminated list). Returns the task id or -errno.
int kav_task_create(const char *name, int priority, int stack_size, kav_main_t entry, char *const argv[]);
// Ends a task. The calling task ends at once; another task ends when it next waits in the stand-in.
int kav_task_delete(int pid);
// Waits until the task has ended; returns its exit status or -errno.
int kav_task_join(int pid);
int kav_getpid(void);
void kav_task_exit(int status) __attribute__((noreturn));

// Per-task standard output: a descriptor of the stand-in file system (-1: the host's standard output).
int kav_task_get_stdout(void);
int kav_task_set_stdout(int fd);

typedef enum kav_task_state {
	KAV_TASK_RUNNING = 0,   // running
	KAV_TASK_WAITING = 1,   // blocked in the stand-in
	KAV_TASK_ENDED = 2,
	KAV_TASK_READY = 3,     // ready, waiting for the processor
} kav_task_state_t;

typedef struct kav_task_info {
	int pid;
	char name[KAV_TASK_NAME_MAX];
	int priority;
	int base_priority;         // as created (no priority inheritance on the stand-in)
	int stack_size;
	int open_files;            // descriptors the task opened that are still open
	kav_task_state_t state;
	uint64_t cpu_time_us;      // host CPU time consumed
	uint8_t is_pthread;
} kav_task_info_t;

// Copies up to max entries of the live tasks (in creation order); returns the number copied.
int kav_task_list(kav_task_info_t *out, int max);
// Fills the entry of one task; 0 or -ESRCH.
int kav_task_info(int pid, kav_task_info_t *out);
// As kav_task_info with only the pid, priorities, state, CPU time and kind filled (the rest 0): for a
// caller that watches a task's scheduling many times a second.
int kav_task_sched_info(int pid, kav_task_info_t *out);
// The name of a task, or null.
const char *kav_task_name(int pid);
// Sets a task's priority (0..255); 0, -EINVAL or -ESRCH.
int kav_task_set_priority(int pid, int priority);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
extern "C" {
#endif
// Writes to the calling task's standard output.
int kav_task_stdout_write(const char *buf, size_t len);
#ifdef __cplusplus
}
#endif
