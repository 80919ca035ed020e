/*
 * Times how long the writer task stays ready without gaining processor time and how long the main
 * loop reports itself saturated, and raises both tasks when either lasts too long.
 * watchdog_initialize must come first: it stores the task ids that watchdog_update needs. From
 * then on watchdog_data_t holds the phase: timing while trigger_time is 0, raised once it is set,
 * and off until the next initialization once logger_main_task_index is back at -1.
 */
#include "watchdog.h"

#include <kav_platform_common/log.h>

namespace kav::logger
{

namespace
{
constexpr hrt_abstime READY_LIMIT_US = 1000000;
constexpr hrt_abstime CYCLE_LIMIT_US = 5000000;
constexpr hrt_abstime RESTORE_AFTER_US = 1500000;
} // namespace

bool watchdog_initialize(int logger_task, int writer_task, watchdog_data_t &data, const WatchdogScheduler &sched)
{
	data = watchdog_data_t{};
	kav_task_info_t main_info{}, writer_info{};

	if (sched.task_info(logger_task, &main_info) != 0 || sched.task_info(writer_task, &writer_info) != 0) {
		KAV_ERR("watchdog init failed");
		return false;
	}

	data.logger_main_task_index = logger_task;
	data.logger_writer_task_index = writer_task;
	data.last_writer_cpu_us = writer_info.cpu_time_us;
	return true;
}

bool watchdog_update(watchdog_data_t &data, bool saturated, hrt_abstime now, const WatchdogScheduler &sched)
{
	if (data.logger_main_task_index < 0 || data.logger_writer_task_index < 0) { return false; }

	kav_task_info_t writer{};

	if (sched.task_info(data.logger_writer_task_index, &writer) != 0 || writer.state == KAV_TASK_ENDED) {
		data.logger_main_task_index = -1;
		return false;
	}

	if (data.trigger_time != 0) {
		// Back to the earlier priorities after 1.5 s; the watchdog fires at most once.
		if (now - data.trigger_time >= RESTORE_AFTER_US) {
			kav_task_info_t main_info{};

			if (sched.task_info(data.logger_main_task_index, &main_info) == 0) {
				sched.set_priority(data.logger_main_task_index, data.logger_main_priority);
			}

			sched.set_priority(data.logger_writer_task_index, data.log_writer_priority);
			data.logger_main_task_index = -1;
		}

		return false;
	}

	// Ready since the previous update without having run: the wait goes on, else it starts now.
	const bool ready = writer.state == KAV_TASK_READY;
	const bool ran = writer.cpu_time_us != data.last_writer_cpu_us;

	// The wait goes on only if this and the previous update both saw the writer ready with the
	// same run time. A writer stuck since the update at 3.0 s therefore fires at the first update
	// after 4.0 s.
	if (!(ready && data.last_state == KAV_TASK_READY && !ran) || data.ready_to_run_timestamp == 0) {
		data.ready_to_run_timestamp = now;
	}

	data.last_state = uint8_t(writer.state);
	data.last_writer_cpu_us = writer.cpu_time_us;

	// Unsaturated updates keep moving the start, so the difference below is the length of the
	// unbroken saturated stretch.
	if (!saturated || data.sem_counter_saturated_start == 0) { data.sem_counter_saturated_start = now; }

	const bool cycle = saturated && now - data.sem_counter_saturated_start > CYCLE_LIMIT_US;
	const bool ready_delay = now - data.ready_to_run_timestamp > READY_LIMIT_US;

	if (!data.manual_watchdog_trigger && !cycle && !ready_delay) { return false; }

	kav_task_info_t main_info{};
	sched.task_info(data.logger_main_task_index, &main_info);
	// Both earlier priorities are saved before either is raised, as the restore branch writes them
	// back.
	data.logger_main_priority = main_info.priority;
	data.log_writer_priority = writer.priority;
	sched.set_priority(data.logger_main_task_index, WATCHDOG_PRIORITY);
	sched.set_priority(data.logger_writer_task_index, WATCHDOG_PRIORITY);
	data.triggered_by_cycle_delay = cycle;
	data.triggered_by_ready_delay = ready_delay;
	data.trigger_time = now;
	return true;
}

} // namespace kav::logger
