/*
 * Runs the battery_status work item: each new adc_report schedules Run(), which refreshes
 * parameters when they changed and then lets adc_poll() convert the counts to volts. adc_poll()
 * sorts the channels by battery and passes the volts to AnalogBattery, which scales, filters and
 * publishes them. Without ADC reports no battery status goes out.
 */
#include "BatteryStatus.hpp"

#include <kav_platform_common/log.h>
#include <kav_platform_common/module_usage.h>

#include <new>

ModuleBase::Descriptor BatteryStatus::desc{BatteryStatus::task_spawn, BatteryStatus::custom_command,
		BatteryStatus::print_usage};

BatteryStatus::BatteryStatus() :
	ModuleParams(nullptr),
	ScheduledWorkItem("battery_status", kav::wq_configurations::hp_default),
	_loop_perf(perf_alloc(PC_ELAPSED, "battery_status"))
{
	updateParams();
}

BatteryStatus::~BatteryStatus()
{
	_adc_report_sub.unregisterCallback();
	perf_free(_loop_perf);
}

bool BatteryStatus::init()
{
	return _adc_report_sub.registerCallback();
}

void BatteryStatus::Run()
{
	// Leaves before perf_begin(), so no measurement stays open, and touches no member after
	// exit_and_cleanup().
	if (should_exit()) {
		_adc_report_sub.unregisterCallback();
		exit_and_cleanup(desc);
		return;
	}

	perf_begin(_loop_perf);

	if (_parameter_update_sub.updated()) {
		parameter_update_s update{};
		_parameter_update_sub.copy(&update);
		updateParams();
	}

	adc_poll();
	perf_end(_loop_perf);
}

void BatteryStatus::adc_poll()
{
	adc_report_s adc;

	// a report without a full-scale count cannot be converted
	if (!_adc_report_sub.update(&adc) || adc.resolution == 0) {
		return;
	}

	float voltage[BATTERY_COUNT] {};
	float current[BATTERY_COUNT] {};
	bool has_voltage[BATTERY_COUNT] {};

	for (int i = 0; i < 16; i++) {
		if (adc.channel_id[i] < 0) {
			continue;
		}

		// Counts to volts at the pin: 1614 of 4096 at 3.3 V gives 1.300 V. The divider is applied
		// later, in AnalogBattery.
		const float volts = float(adc.raw_data[i]) * adc.v_ref / float(adc.resolution);

		// The loop does not stop at a match, so two batteries may share one channel.
		for (int b = 0; b < BATTERY_COUNT; b++) {
			if (adc.channel_id[i] == _analogBatteries[b]->get_voltage_channel()) {
				voltage[b] = volts;
				has_voltage[b] = true;

			} else if (adc.channel_id[i] == _analogBatteries[b]->get_current_channel()) {
				current[b] = volts;
			}
		}
	}

	const hrt_abstime now = hrt_absolute_time();

	for (int b = 0; b < BATTERY_COUNT; b++) {
		// A battery whose voltage channel is absent or disabled is not updated at all; a missing
		// current channel merely counts as 0 V.
		if (has_voltage[b]) {
			_analogBatteries[b]->updateBatteryStatusADC(now, voltage[b], current[b]);
		}
	}
}

int BatteryStatus::print_status()
{
	perf_print_counter(_loop_perf);
	return 0;
}

int BatteryStatus::task_spawn(int, char *[])
{
	return spawn_work_item<BatteryStatus>(desc);
}

int BatteryStatus::custom_command(int, char *[])
{
	return print_usage("unknown command");
}

int BatteryStatus::print_usage(const char *reason)
{
	if (reason != nullptr) {
		KAV_WARN("%s", reason);
	}

	PRINT_MODULE_USAGE_NAME("battery_status", "system");
	PRINT_MODULE_USAGE_COMMAND_DESCR("start", nullptr);
	PRINT_MODULE_USAGE_DEFAULT_COMMANDS();
	return 0;
}

extern "C" int battery_status_main(int argc, char *argv[])
{
	return ModuleBase::main(BatteryStatus::desc, argc, argv);
}
