#pragma once
// Start and usage of controller modules that run as a work item woken by a subscription callback.
// Included by the module's own source, so log lines carry its name.

#include <kav_platform_common/kav_work_queue/ScheduledWorkItem.hpp>
#include <kav_platform_common/log.h>
#include <kav_platform_common/module.h>
#include <kav_platform_common/module_usage.h>
#include <lib/parameters/module_params.h>
#include <lib/perf/perf_counter.h>
#include <mathlib/mathlib.h>
#include <vidi/SubscriptionCallback.hpp>
#include <vidi/SubscriptionInterval.hpp>
#include <vidi/topics/parameter_update.h>

#include <new>
#include <string.h>

namespace controller_module
{

// True when the first argument after "start" is "vtol".
inline bool vtol_requested(int argc, char *argv[])
{
	return argc > 1 && strcmp(argv[1], "vtol") == 0;
}

// Registers a new instance with the framework and runs its init(); cleans up when either fails.
template<typename T>
int start(ModuleBase::Descriptor &desc, T *instance)
{
	if (instance == nullptr) {
		KAV_ERR("alloc failed");
		return -1;
	}

	desc.object.store(instance);
	desc.task_id.store(ModuleBase::task_id_is_work_queue);

	if (instance->init()) {
		return 0;
	}

	delete instance;
	desc.object.store(nullptr);
	desc.task_id.store(-1);
	return -1;
}

// Usage of a controller with the optional "vtol" start argument.
inline int print_usage(const char *reason, const char *name, const char *category, bool vtol_argument)
{
	if (reason != nullptr) {
		KAV_WARN("%s\n", reason);
	}

	PRINT_MODULE_USAGE_NAME(name, category);
	PRINT_MODULE_USAGE_COMMAND("start");

	if (vtol_argument) {
		PRINT_MODULE_USAGE_ARG("vtol", "VTOL mode", true);
	}

	PRINT_MODULE_USAGE_DEFAULT_COMMANDS();
	return 0;
}

// A controller that starts with an optional "vtol" argument and runs a cycle on each sample of one
// subscription callback (and, where it arms one, a backup timer). T provides kModuleName, callback_subscription() (the callback it runs on),
// parameters_updated() and a constructor T(bool vtol).
template<class T>
class Controller : public ModuleBase, public ModuleParams, public kav::ScheduledWorkItem
{
public:
	static inline Descriptor desc{T::task_spawn, T::custom_command, T::print_usage};

	static int task_spawn(int argc, char *argv[])
	{
		return start(desc, new (std::nothrow) T(vtol_requested(argc, argv)));
	}

	static int custom_command(int, char *[])
	{
		return T::print_usage("unknown command");
	}

	static int print_usage(const char *reason = nullptr)
	{
		return controller_module::print_usage(reason, T::kModuleName, "controller", true);
	}

	bool init()
	{
		if (!derived().callback_subscription().registerCallback()) {
			KAV_ERR("callback registration failed");
			return false;
		}

		return true;
	}

	int print_status() override
	{
		perf_print_counter(_loop_perf);
		return 0;
	}

	void request_stop() override
	{
		ModuleBase::request_stop();
		ScheduleNow();   // the exit is taken in Run, also when no sample comes
	}

	kav::WorkItem *module_work_item() override { return this; }

protected:
	explicit Controller(const kav::wq_config_t &config) :
		ModuleParams(nullptr),
		ScheduledWorkItem(MODULE_NAME, config),
		_loop_perf(perf_alloc(PC_ELAPSED, MODULE_NAME": cycle"))
	{}

	~Controller() override { perf_free(_loop_perf); }

	// The start of Run: false when the module was asked to stop (then it is gone); else the cycle is timed
	// from here and changed parameters are taken.
	bool begin_cycle()
	{
		if (exit_if_asked()) {
			return false;
		}

		perf_begin(_loop_perf);
		take_parameters();
		return true;
	}

	// True when the module was asked to stop: then it is gone.
	bool exit_if_asked()
	{
		if (should_exit()) {
			derived().callback_subscription().unregisterCallback();
			exit_and_cleanup(desc);
			return true;
		}

		return false;
	}

	// Takes changed parameters.
	void take_parameters()
	{
		if (_parameter_update_sub.updated()) {
			parameter_update_s param_update;
			_parameter_update_sub.copy(&param_update);
			updateParams();
			derived().parameters_updated();
		}
	}

	// The backup timer's wake-up with no new sample, within 20 ms of the last one (or before it): the
	// timer is armed again and the cycle is skipped.
	bool backup_wake_too_early(bool new_sample)
	{
		const hrt_abstime now = hrt_absolute_time();

		if (!new_sample && (now < _last_run || now - _last_run <= kBackupIntervalUs)) {
			ScheduleDelayed(kBackupIntervalUs);
			return true;
		}

		return false;
	}

	static constexpr uint32_t kBackupIntervalUs = 20000;

	// The time since the previous cycle's sample, within [dt_min, dt_max] seconds.
	float cycle_dt(hrt_abstime timestamp_sample, float dt_min, float dt_max)
	{
		const float dt = math::constrain(float(timestamp_sample - _last_run) * 1e-6f, dt_min, dt_max);
		_last_run = timestamp_sample;
		return dt;
	}

	vIDI::SubscriptionInterval _parameter_update_sub{ORB_ID(parameter_update), 1000000};
	perf_counter_t _loop_perf;
	hrt_abstime _last_run{0};

private:
	T &derived() { return *static_cast<T *>(this); }
};

} // namespace controller_module
