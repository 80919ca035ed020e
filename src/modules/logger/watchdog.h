#pragma once
// The logger's watchdog: when the writer thread waits for the processor for more than 1 s, or the main
// loop falls behind for more than 5 s, the logger and its writer are raised to priority 234 for 1.5 s
// (once per run), so that the log is written again.

#include <drivers/drv_hrt.h>
#include <kav_os/task.h>

#include <stdint.h>

namespace kav::logger
{

struct watchdog_data_t {
	int logger_main_task_index{-1};     // the tasks' ids; -1: not found or disabled
	int logger_writer_task_index{-1};
	hrt_abstime ready_to_run_timestamp{0};
	hrt_abstime sem_counter_saturated_start{0};
	uint8_t last_state{0};               // the writer's state at the previous update
	uint64_t last_writer_cpu_us{0};      // the writer's run time at the previous update
	int log_writer_priority{0};
	int logger_main_priority{0};
	hrt_abstime trigger_time{0};         // 0: not triggered
	bool manual_watchdog_trigger{false};
	bool triggered_by_cycle_delay{false};
	bool triggered_by_ready_delay{false};
};

// What the watchdog reads of the scheduler and changes in it (the stand-in's task services by default).
struct WatchdogScheduler {
	int (*task_info)(int pid, kav_task_info_t *out);
	int (*set_priority)(int pid, int priority);
};

static constexpr int WATCHDOG_PRIORITY = 234;

// False (watchdog disabled, "watchdog init failed") when either task is not found.
bool watchdog_initialize(int logger_task, int writer_task, watchdog_data_t &data,
			 const WatchdogScheduler &sched = {kav_task_sched_info, kav_task_set_priority});

// Once per cycle; saturated: the main loop is more than 100 cycles behind. True when it fires.
bool watchdog_update(watchdog_data_t &data, bool saturated, hrt_abstime now,
		     const WatchdogScheduler &sched = {kav_task_sched_info, kav_task_set_priority});

} // namespace kav::logger
