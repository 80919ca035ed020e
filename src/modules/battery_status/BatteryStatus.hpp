/*
 * Ties two AnalogBattery objects to the adc_report topic in a work item. The batteries take this
 * module as their parameter parent, and the report callback drives Run() on the work queue.
 */
#pragma once
// battery_status: the board's analog power-module inputs from adc_report into batteries 1 and 2.

#include "analog_battery.h"

#include <kav_platform_common/kav_work_queue/ScheduledWorkItem.hpp>
#include <kav_platform_common/module.h>
#include <lib/parameters/module_params.h>
#include <lib/perf/perf_counter.h>
#include <vidi/SubscriptionCallback.hpp>
#include <vidi/SubscriptionInterval.hpp>
#include <vidi/topics/adc_report.h>
#include <vidi/topics/parameter_update.h>

class BatteryStatus : public ModuleBase, public ModuleParams, public kav::ScheduledWorkItem
{
public:
	// Raising this takes more than a new member: AnalogBattery has default channels and
	// power-valid pins for indices 1 and 2 only, and a higher index never counts as connected.
	static constexpr int BATTERY_COUNT = 2;
	static Descriptor desc;

	BatteryStatus();
	~BatteryStatus() override;

	static int task_spawn(int argc, char *argv[]);
	static int custom_command(int argc, char *argv[]);
	static int print_usage(const char *reason = nullptr);

	bool init();
	int print_status() override;
	kav::WorkItem *module_work_item() override { return this; }

	// the run that ends the module must not wait for the next input
	void request_stop() override
	{
		ModuleBase::request_stop();
		ScheduleNow();
	}

private:
	void Run() override;
	void adc_poll();

	// Limits parameter reloads to one per second, so a change can take that long to act.
	vIDI::SubscriptionInterval _parameter_update_sub{ORB_ID(parameter_update), 1000000};
	vIDI::SubscriptionCallbackWorkItem _adc_report_sub{this, ORB_ID(adc_report)};

	AnalogBattery _battery1{1, this, 10000, battery_status_s::SOURCE_POWER_MODULE, 0};
	AnalogBattery _battery2{2, this, 10000, battery_status_s::SOURCE_POWER_MODULE, 1};
	AnalogBattery *_analogBatteries[BATTERY_COUNT] {&_battery1, &_battery2};

	perf_counter_t _loop_perf;
};
