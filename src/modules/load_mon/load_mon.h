/*
 * Declares a work-queue item whose Run() calls cpuload() and then, if SYS_STCK_EN is set,
 * stack_usage(); both carry state to the next run, the last idle-time sample and the next task
 * slot.
 */
#pragma once
// load_mon: publishes the CPU load every 500 ms and checks the free stack of one task per run.

#include <kav_platform_common/kav_work_queue/ScheduledWorkItem.hpp>
#include <kav_platform_common/module.h>
#include <lib/parameters/module_params.h>
#include <lib/perf/perf_counter.h>
#include <vidi/Publication.hpp>
#include <vidi/topics/cpuload.h>
#include <vidi/topics/task_stack_info.h>

namespace load_mon
{

class LoadMon : public ModuleBase, public ModuleParams, public kav::ScheduledWorkItem
{
public:
	static constexpr uint32_t kIntervalUs = 500000;
	static constexpr unsigned kLowStackBytes = 300;

	static Descriptor desc;

	LoadMon();
	~LoadMon() override;

	static int task_spawn(int argc, char *argv[]);
	static int custom_command(int argc, char *argv[]);
	static int print_usage(const char *reason);

	int print_status() override;
	kav::WorkItem *module_work_item() override { return this; }

private:
	void Run() override;

	void cpuload();
	void stack_usage();

	// Slot that the next stack check looks at; it runs from 0 to CPULOAD_MAX_TASKS - 1 and then
	// wraps.
	int _stack_task_index{0};
	vIDI::Publication<task_stack_info_s> _task_stack_info_pub{ORB_ID(task_stack_info)};
	vIDI::Publication<cpuload_s> _cpuload_pub{ORB_ID(cpuload)};
	uint64_t _last_idle_time{0};
	// Time at which _last_idle_time was taken; 0 until the first run has stored a baseline.
	uint64_t _last_idle_time_sample{0};
	perf_counter_t _cycle_perf;

	DEFINE_PARAMETERS((ParamBool<kav::params::SYS_STCK_EN>) _param_sys_stck_en)
};

} // namespace load_mon
