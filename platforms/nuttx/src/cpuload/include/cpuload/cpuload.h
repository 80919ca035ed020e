#pragma once
// CPU accounting of the tasks: the run time of each task in a table of 64 slots, slot 0 the idle task.
//
// The stand-in's scheduler reports no switches; instead each task's CPU clock is folded into the
// table whenever a reader looks at it (cpuload_update). Time the tasks did not use is the idle
// task's.

#include <stdbool.h>
#include <stdint.h>

#include <kav_os/task.h>

#define CPULOAD_MAX_TASKS 64
#define CPULOAD_IDLE_PID 0

// Task states as the task list shows them.
enum cpuload_task_state {
	CPULOAD_TSTATE_INIT = 0,
	CPULOAD_TSTATE_PEND = 1,
	CPULOAD_TSTATE_READY = 2,
	CPULOAD_TSTATE_RUN = 3,
	CPULOAD_TSTATE_INACTIVE = 4,
	CPULOAD_TSTATE_WAIT_SEM = 5,
	CPULOAD_TSTATE_WAIT_SIG = 6,
};

// What the table keeps of a task (its control block on the target).
struct cpuload_tcb_s {
	int pid;
	char name[KAV_TASK_NAME_MAX];
	int priority;
	int base_priority;
	int open_files;          // of its group
	int stack_size;          // as the task was created
	int state;              // cpuload_task_state
	uint64_t cpu_clock_us;  // the task's CPU clock at the last update
};

struct system_load_taskinfo_s {
	uint64_t total_runtime;    // us
	uint64_t curr_start_time;  // us, when the task was last resumed
	struct cpuload_tcb_s tcb;
	bool valid;
};

struct system_load_s {
	uint64_t start_time;       // us, start of the current monitoring
	struct system_load_taskinfo_s tasks[CPULOAD_MAX_TASKS];
	int total_count;
	int running_count;
	bool initialized;
};

#ifdef __cplusplus
extern "C" {
#endif

// Clears the table and registers the idle task and the running tasks; sets initialized.
void cpuload_initialize_once(void);

// Users of per-task accounting. The first one restarts the run times of every task but the idle one.
void cpuload_monitor_start(void);
void cpuload_monitor_stop(void);
int cpuload_monitor_count(void);

// Brings the table up to date: tasks started and ended since, and their CPU time.
void cpuload_update(void);

// Copies the table as it is now (after an update); the scheduler-locked read of the target.
void cpuload_copy(struct system_load_s *out);

// One slot of the table; false when the index is outside it.
bool cpuload_slot(int index, struct system_load_taskinfo_s *out);

// The idle task's run time and last resume time, read together.
void cpuload_idle_times(uint64_t *total_runtime, uint64_t *curr_start_time);

#ifdef __cplusplus
}
#endif
