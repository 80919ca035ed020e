/*
 * Declares a check that can refuse arming over CPU or RAM use, and one that only marks the logging
 * component as present or not.
 */
#pragma once
// CPU load and RAM usage, and whether the logger is writing.

#include "../HealthAndArmingCheckBase.hpp"

#include <lib/hysteresis/hysteresis.h>
#include <vidi/Subscription.hpp>
#include <vidi/topics/cpuload.h>
#include <vidi/topics/logger_status.h>

class CpuResourceChecks : public HealthAndArmingCheckBase
{
public:
	CpuResourceChecks();
	void checkAndReport(const Context &context, Report &reporter) override;

private:
	vIDI::Subscription _cpuload_sub{ORB_ID(cpuload)};
	systemlib::Hysteresis _high_cpu_load_hysteresis{false};

	DEFINE_PARAMETERS(
		(ParamFloat<kav::params::COM_CPU_MAX>) _param_com_cpu_max,
		(ParamFloat<kav::params::COM_RAM_MAX>) _param_com_ram_max
	)
};

class LoggerChecks : public HealthAndArmingCheckBase
{
public:
	LoggerChecks();
	void checkAndReport(const Context &context, Report &reporter) override;

private:
	vIDI::Subscription _logger_status_sub{ORB_ID(logger_status)};
	// Read once in the constructor, so a later parameter change needs a new object; negative means
	// the logger is never shown as present.
	int32_t _sdlog_mode{-1};
};
