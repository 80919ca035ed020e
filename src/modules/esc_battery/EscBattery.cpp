#include "EscBattery.hpp"

#include <kav_platform_common/log.h>
#include <kav_platform_common/module_usage.h>

#include <math.h>
#include <new>

ModuleBase::Descriptor EscBattery::desc{EscBattery::task_spawn, EscBattery::custom_command, EscBattery::print_usage};

EscBattery::EscBattery() :
	ModuleParams(nullptr),
	WorkItem("esc_battery", kav::wq_configurations::lp_default)
{
	_esc_status_sub.set_interval_us(kIntervalUs);
	updateParams();
}

EscBattery::~EscBattery()
{
	_esc_status_sub.unregisterCallback();
}

bool EscBattery::init()
{
	if (!_esc_status_sub.registerCallback()) {
		KAV_ERR("callback registration failed");
		return false;
	}

	return true;
}

void EscBattery::Run()
{
	if (should_exit()) {
		_esc_status_sub.unregisterCallback();
		exit_and_cleanup(desc);
		return;
	}

	if (_parameter_update_sub.updated()) {
		parameter_update_s update{};
		_parameter_update_sub.copy(&update);
		updateParams();
	}

	esc_status_s status;

	if (!_esc_status_sub.copy(&status) || status.esc_count < 1 || status.esc_count > esc_status_s::CONNECTED_ESC_MAX) {
		return;
	}

	// only ESCs within esc_count that answer and report a voltage and a current
	float voltage_sum = 0.f, current_sum = 0.f, temperature_sum = 0.f;
	int count = 0, temperature_count = 0;

	for (int i = 0; i < status.esc_count; i++) {
		const esc_report_s &esc = status.esc[i];

		if (!(status.esc_online_flags & (1u << i)) || !isfinite(esc.esc_voltage) || !isfinite(esc.esc_current)) {
			continue;
		}

		voltage_sum += esc.esc_voltage;
		current_sum += esc.esc_current;
		count++;

		if (isfinite(esc.esc_temperature)) {
			temperature_sum += esc.esc_temperature;
			temperature_count++;
		}
	}

	_battery.setConnected(count > 0);

	if (count > 0) {
		_battery.updateTemperature(temperature_count > 0 ? temperature_sum / float(temperature_count) : NAN);
		_battery.updateVoltage(voltage_sum / float(count));
		_battery.updateCurrent(current_sum);
	}

	_battery.updateAndPublishBatteryStatus(status.timestamp);
}

int EscBattery::print_status()
{
	return 0;
}

int EscBattery::task_spawn(int, char *[])
{
	return spawn_work_item<EscBattery>(desc);
}

int EscBattery::custom_command(int, char *[])
{
	return print_usage("unknown command");
}

int EscBattery::print_usage(const char *reason)
{
	if (reason != nullptr) {
		KAV_WARN("%s", reason);
	}

	PRINT_MODULE_USAGE_NAME("esc_battery", "system");
	PRINT_MODULE_USAGE_COMMAND("start");
	PRINT_MODULE_USAGE_DEFAULT_COMMANDS();
	return 0;
}

extern "C" int esc_battery_main(int argc, char *argv[])
{
	return ModuleBase::main(EscBattery::desc, argc, argv);
}
