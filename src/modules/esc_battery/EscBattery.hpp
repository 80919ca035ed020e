#pragma once
// esc_battery: one battery from the ESC telemetry (mean voltage, total current, mean temperature).

#include <kav_platform_common/kav_work_queue/WorkItem.hpp>
#include <kav_platform_common/module.h>
#include <lib/battery/battery.h>
#include <lib/parameters/module_params.h>
#include <vidi/SubscriptionCallback.hpp>
#include <vidi/SubscriptionInterval.hpp>
#include <vidi/topics/esc_status.h>
#include <vidi/topics/parameter_update.h>

class EscBattery : public ModuleBase, public ModuleParams, public kav::WorkItem
{
public:
	static Descriptor desc;

	EscBattery();
	~EscBattery() override;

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
	static constexpr uint32_t kIntervalUs = 20000;

	void Run() override;

	vIDI::SubscriptionInterval _parameter_update_sub{ORB_ID(parameter_update), 1000000};
	vIDI::SubscriptionCallbackWorkItem _esc_status_sub{this, ORB_ID(esc_status)};
	Battery _battery{1, this, int(kIntervalUs), battery_status_s::SOURCE_ESCS};
};
