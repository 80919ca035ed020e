// CPU accounting from the tasks' CPU clocks.

#include <cpuload/cpuload.h>

#include <drivers/drv_hrt.h>
#include <kav_os/pthread.h>

#include <stdio.h>
#include <string.h>

namespace
{

system_load_s g_load{};
kav_mutex_t g_lock = KAV_MUTEX_INITIALIZER;
int g_monitor_all_count = 0;   // guarded by g_lock

struct Lock {
	Lock() { kav_mutex_lock(&g_lock); }
	~Lock() { kav_mutex_unlock(&g_lock); }
	Lock(const Lock &) = delete;
	Lock &operator=(const Lock &) = delete;
};

int state_of(const kav_task_info_t &t)
{
	return t.state == KAV_TASK_RUNNING ? CPULOAD_TSTATE_RUN : t.state == KAV_TASK_READY ? CPULOAD_TSTATE_READY
	       : CPULOAD_TSTATE_WAIT_SEM;
}

int find_slot(int pid)
{
	for (int i = 1; i < CPULOAD_MAX_TASKS; i++) {
		if (g_load.tasks[i].valid && g_load.tasks[i].tcb.pid == pid) {
			return i;
		}
	}

	return -1;
}

void fill_tcb(cpuload_tcb_s &tcb, const kav_task_info_t &t)
{
	tcb.pid = t.pid;
	snprintf(tcb.name, sizeof(tcb.name), "%s", t.name);
	tcb.priority = t.priority;
	tcb.base_priority = t.base_priority;
	tcb.open_files = t.open_files;
	tcb.stack_size = t.stack_size;
	tcb.state = state_of(t);
}

// A task came into being: the first free slot with zero times; untracked when the table is full.
int note_start(const kav_task_info_t &t, uint64_t cpu_clock_us)
{
	for (int i = 1; i < CPULOAD_MAX_TASKS; i++) {
		system_load_taskinfo_s &slot = g_load.tasks[i];

		if (!slot.valid) {
			slot = system_load_taskinfo_s{};
			fill_tcb(slot.tcb, t);
			slot.tcb.cpu_clock_us = cpu_clock_us;
			slot.valid = true;
			g_load.total_count++;
			return i;
		}
	}

	return -1;
}

void note_stop(int index)
{
	g_load.tasks[index].valid = false;
	g_load.total_count--;
}

// Folds the task list into the table; called with the lock held.
void apply_locked(const kav_task_info_t *list, int n, hrt_abstime now)
{
	for (int i = 1; i < CPULOAD_MAX_TASKS; i++) {
		if (!g_load.tasks[i].valid) {
			continue;
		}

		bool alive = false;

		for (int k = 0; k < n && !alive; k++) {
			alive = list[k].pid == g_load.tasks[i].tcb.pid;
		}

		if (!alive) {
			note_stop(i);
		}
	}

	uint64_t busy = 0;
	int running = 0;

	for (int k = 0; k < n; k++) {
		const kav_task_info_t &t = list[k];
		int index = find_slot(t.pid);

		if (index < 0) {
			// started since the last update: all of its CPU time is new
			index = note_start(t, 0);

			if (index < 0) {
				continue;
			}
		}

		system_load_taskinfo_s &slot = g_load.tasks[index];
		const uint64_t delta = t.cpu_time_us > slot.tcb.cpu_clock_us ? t.cpu_time_us - slot.tcb.cpu_clock_us : 0;
		slot.tcb.cpu_clock_us = t.cpu_time_us;
		fill_tcb(slot.tcb, t);
		busy += delta;
		running += slot.tcb.state == CPULOAD_TSTATE_RUN ? 1 : 0;

		if (g_monitor_all_count > 0) {
			slot.total_runtime += delta;
			slot.curr_start_time = now;
		}
	}

	// What the tasks did not use of the time since the last update was idle.
	system_load_taskinfo_s &idle = g_load.tasks[0];
	const uint64_t elapsed = now > idle.curr_start_time ? now - idle.curr_start_time : 0;
	idle.total_runtime += elapsed > busy ? elapsed - busy : 0;
	idle.curr_start_time = now;
	g_load.running_count = running;
}

int list_tasks(kav_task_info_t *list)
{
	const int n = kav_task_list(list, KAV_MAX_TASKS);
	return n < 0 ? 0 : n;
}

} // namespace

extern "C" {

void cpuload_initialize_once(void)
{
	static kav_task_info_t list[KAV_MAX_TASKS];
	Lock lock;

	if (g_load.initialized) {
		return;
	}

	const int n = list_tasks(list);
	const hrt_abstime now = hrt_absolute_time();
	g_load = system_load_s{};
	system_load_taskinfo_s &idle = g_load.tasks[0];
	idle.tcb.pid = CPULOAD_IDLE_PID;
	snprintf(idle.tcb.name, sizeof(idle.tcb.name), "Idle Task");
	idle.tcb.state = CPULOAD_TSTATE_READY;
	idle.curr_start_time = now;
	idle.valid = true;
	g_load.total_count = 1;

	// the tasks that run already start with what their clocks show now
	for (int k = 0; k < n; k++) {
		note_start(list[k], list[k].cpu_time_us);
	}

	g_load.start_time = now;
	g_load.initialized = true;
}

void cpuload_update(void)
{
	static kav_task_info_t list[KAV_MAX_TASKS];
	static kav_mutex_t list_lock = KAV_MUTEX_INITIALIZER;
	kav_mutex_lock(&list_lock);
	const int n = list_tasks(list);
	const hrt_abstime now = hrt_absolute_time();

	{
		Lock lock;

		if (g_load.initialized) {
			apply_locked(list, n, now);
		}
	}

	kav_mutex_unlock(&list_lock);
}

void cpuload_monitor_start(void)
{
	cpuload_initialize_once();
	cpuload_update();
	Lock lock;

	if (g_monitor_all_count++ == 0) {
		g_load.start_time = hrt_absolute_time();

		for (int i = 1; i < CPULOAD_MAX_TASKS; i++) {
			g_load.tasks[i].total_runtime = 0;
			g_load.tasks[i].curr_start_time = 0;
		}
	}
}

void cpuload_monitor_stop(void)
{
	Lock lock;

	if (g_monitor_all_count <= 1) {
		g_monitor_all_count = 0;

	} else {
		g_monitor_all_count--;
	}
}

int cpuload_monitor_count(void)
{
	Lock lock;
	return g_monitor_all_count;
}

void cpuload_copy(system_load_s *out)
{
	cpuload_update();
	Lock lock;
	*out = g_load;
}

bool cpuload_slot(int index, system_load_taskinfo_s *out)
{
	if (index < 0 || index >= CPULOAD_MAX_TASKS) {
		return false;
	}

	Lock lock;
	*out = g_load.tasks[index];
	return true;
}

void cpuload_idle_times(uint64_t *total_runtime, uint64_t *curr_start_time)
{
	Lock lock;
	*total_runtime = g_load.tasks[0].total_runtime;
	*curr_start_time = g_load.tasks[0].curr_start_time;
}

} // extern "C"
