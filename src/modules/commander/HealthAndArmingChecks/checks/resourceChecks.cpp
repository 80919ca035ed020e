/*
 * Reports CPU load, RAM usage and the logger's state to the arming report. The resource check
 * reads one load sample per pass, refuses arming when it is missing or stale, and compares it with
 * two limits that can be switched off separately. The load passes through a hysteresis, RAM does
 * not. The logger check only sets health and never raises a failure.
 */
#include "resourceChecks.hpp"

#include "checkLogLevels.hpp"
#include "operatorText.hpp"

namespace
{
using namespace check_levels;
// Limits at or below this count as switched off.
constexpr float kEps = 1.1920929e-7f;
}

CpuResourceChecks::CpuResourceChecks()
{
	// Load must stay over the limit for 2 s to be reported, and under it for 2 s to clear.
	_high_cpu_load_hysteresis.set_hysteresis_time_from(false, 2000000);
	_high_cpu_load_hysteresis.set_hysteresis_time_from(true, 2000000);
}

void CpuResourceChecks::checkAndReport(const Context &, Report &reporter)
{
	const bool cpu_limit = _param_com_cpu_max.get() > kEps;
	const bool ram_limit = _param_com_ram_max.get() > kEps;

	if ((!cpu_limit && !ram_limit) || !_cpuload_sub.advertised()) {
		return;
	}

	const HealthComponentIndex kSystem = Report::index(health_component_t::system);
	const hrt_abstime now = hrt_absolute_time();
	cpuload_s cpuload;

	// A sample older than 2 s counts as missing.
	if (!_cpuload_sub.copy(&cpuload) || !isFresh(cpuload.timestamp, now, 2000000)) {
		reporter.healthFailure(NavModes::All, kSystem, events::ID("check_missing_cpuload"), kError,
				       "No CPU and RAM load information");
		CHECK_TEXT_CRITICAL(reporter, "Preflight Fail: No CPU and RAM load information");
		return;
	}

	const float load = 100.f * cpuload.load;
	// Updated even with the CPU limit off, when its state is ignored below.
	_high_cpu_load_hysteresis.set_state_and_update(_param_com_cpu_max.get() < load, now);

	if (cpu_limit && _high_cpu_load_hysteresis.get_state()) {
		reporter.healthFailure(NavModes::All, kSystem, events::ID("check_cpuload_too_high"), kError,
				       "CPU load too high: {3:.1}%", load);
		CHECK_TEXT_CRITICAL(reporter, "Preflight Fail: CPU load too high: %3.1f%%", double(load));
	}

	const float ram = 100.f * cpuload.ram_usage;

	if (ram_limit && ram > _param_com_ram_max.get()) {
		reporter.healthFailure(NavModes::All, kSystem, events::ID("check_ram_usage_too_high"), kError,
				       "RAM usage too high: {3:.1}%", ram);
		CHECK_TEXT_CRITICAL(reporter, "Preflight Fail: RAM usage too high: %3.1f%%", double(ram));
	}
}

LoggerChecks::LoggerChecks()
{
	const param_t handle = param_find("SDLOG_MODE");

	// A missing or unreadable parameter leaves -1, which reads as logging off.
	if (handle == PARAM_INVALID || param_get(handle, &_sdlog_mode) != 0) {
		_sdlog_mode = -1;
	}
}

void LoggerChecks::checkAndReport(const Context &, Report &reporter)
{
	logger_status_s status;
	// The order matters: status is uninitialised until copy() succeeds, so its fields are tested
	// after it.
	const bool active = _sdlog_mode >= 0 && _logger_status_sub.advertised() && _logger_status_sub.copy(&status)
			    && isFresh(status.timestamp, hrt_absolute_time(), 3000000) && status.is_logging;
	reporter.setHealth(health_component_t::logging, active, false, false);
}
