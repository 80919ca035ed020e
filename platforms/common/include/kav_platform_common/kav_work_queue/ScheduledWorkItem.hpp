#pragma once
// A work item that the high-resolution timer schedules: once after a delay, at a time, or periodically.

#include <drivers/drv_hrt.h>

#include "WorkItem.hpp"

namespace kav
{

class ScheduledWorkItem : public WorkItem
{
public:
	bool Scheduled() { return !hrt_called(&_call); }

	void ScheduleDelayed(uint32_t delay_us);
	void ScheduleOnInterval(uint32_t interval_us, uint32_t delay_us = 0);
	void ScheduleAt(hrt_abstime time_us);
	void ScheduleClear();

protected:
	ScheduledWorkItem(const char *name, const wq_config_t &config) : WorkItem(name, config) {}
	~ScheduledWorkItem() override;

	void print_run_status() override;

private:
	void Run() override = 0;

	static void schedule_trampoline(void *arg);

	hrt_call _call{};
};

} // namespace kav
