// load_mon: CPU load and stack monitoring on the low-priority work queue.

#include "load_mon.h"

#include <cpuload/cpuload.h>
#include <drivers/drv_hrt.h>
#include <kav_os/task_stack.h>
#include <kav_platform_common/log.h>

#include <new>
#include <stdio.h>

namespace load_mon
{

// The three entry points that the shell command reaches through ModuleBase::main(), along with the
// shared slot for the one running object and its task id.
ModuleBase::Descriptor LoadMon::desc{LoadMon::task_spawn, LoadMon::custom_command, LoadMon::print_usage};

LoadMon::LoadMon() :
	ModuleParams(nullptr),
	ScheduledWorkItem("load_mon", kav::wq_configurations::lp_default),
	_cycle_perf(perf_alloc(PC_ELAPSED, "load_mon: cycle"))
{
}

LoadMon::~LoadMon()
{
	ScheduleClear();
	perf_free(_cycle_perf);
}

int LoadMon::task_spawn(int, char *[])
{
	LoadMon *obj = new (std::nothrow) LoadMon();

	if (obj == nullptr) {
		KAV_ERR("alloc failed");
		return -1;
	}

	cpuload_initialize_once();
	desc.object.store(obj);
	// Run() is called by the work queue, so there is no task id to store; this marker makes the
	// module count as running.
	desc.task_id.store(task_id_is_work_queue);
	obj->ScheduleOnInterval(kIntervalUs);
	return 0;
}

int LoadMon::custom_command(int, char *[])
{
	return print_usage("unknown command");
}

int LoadMon::print_usage(const char *reason)
{
	if (reason != nullptr) {
		KAV_WARN("%s", reason);
	}

	PRINT_MODULE_USAGE_NAME("load_mon", "system");
	PRINT_MODULE_USAGE_COMMAND_DESCR("start", "Start the background task");
	PRINT_MODULE_USAGE_DEFAULT_COMMANDS();
	return 0;
}

int LoadMon::print_status()
{
	perf_print_counter(_cycle_perf);
	return 0;
}

void LoadMon::Run()
{
	perf_begin(_cycle_perf);
	cpuload();

	if (_param_sys_stck_en.get()) {
		stack_usage();
	}

	perf_end(_cycle_perf);

	// A stop request is looked at after the work, so it takes effect at the next run, up to 500 ms
	// after it was made.
	if (should_exit()) {
		ScheduleClear();
		exit_and_cleanup(desc);
	}
}

// The load is one minus the share of idle time since the last sample: 400000 us idle within 500000
// us give 1 - 0.8 = 0.2.
void LoadMon::cpuload()
{
	cpuload_update();
	uint64_t total_runtime = 0;
	uint64_t curr_start_time = 0;
	cpuload_idle_times(&total_runtime, &curr_start_time);

	// A sample time of 0 means no baseline yet, so the first run stores one and publishes nothing.
	if (_last_idle_time_sample == 0) {
		_last_idle_time = total_runtime;
		_last_idle_time_sample = curr_start_time;
		return;
	}

	// Equal sample times would divide by zero. The old baseline stays, so the next run measures
	// over the longer span.
	if (total_runtime == _last_idle_time || curr_start_time == _last_idle_time_sample) {
		return;
	}

	cpuload_s load{};
	load.load = 1.f - float(total_runtime - _last_idle_time) / float(curr_start_time - _last_idle_time_sample);
	// the stand-in keeps no allocator statistics
	load.ram_usage = 0.f;
	load.timestamp = hrt_absolute_time();
	_cpuload_pub.publish(load);
	_last_idle_time = total_runtime;
	_last_idle_time_sample = curr_start_time;
}

void LoadMon::stack_usage()
{
	system_load_taskinfo_s slot{};

	if (cpuload_slot(_stack_task_index, &slot) && slot.valid && slot.tcb.pid > 0) {
		size_t size = 0;
		size_t used = 0;

		if (kav_task_stack_usage(slot.tcb.pid, &size, &used) == 0) {
			// Both values are unsigned, so a plain subtraction would wrap if used exceeded size.
			// The message field has 16 bits, so 70000 free bytes are reported as 65535.
			const size_t free_bytes = size > used ? size - used : 0;
			task_stack_info_s info{};
			info.stack_free = free_bytes > UINT16_MAX ? UINT16_MAX : uint16_t(free_bytes);
			snprintf(info.task_name, sizeof(info.task_name), "%.23s", slot.tcb.name);
			info.timestamp = hrt_absolute_time();
			_task_stack_info_pub.publish(info);

			if (free_bytes < kLowStackBytes) {
				KAV_WARN("%s low on stack! (%i bytes left)", info.task_name, int(free_bytes));
			}
		}
	}

	// Moves on even when the slot was empty or the measurement failed, and starts again at 0 after
	// the last slot.
	_stack_task_index = (_stack_task_index + 1) % CPULOAD_MAX_TASKS;
}

} // namespace load_mon

extern "C" int load_mon_main(int argc, char *argv[])
{
	return ModuleBase::main(load_mon::LoadMon::desc, argc, argv);
}
