#pragma once
// Start and usage of controller modules that run as a work item woken by a subscription callback.
// Included by the module's own source, so log lines carry its name.

#include <kav_platform_common/log.h>
#include <kav_platform_common/module.h>
#include <kav_platform_common/module_usage.h>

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

} // namespace controller_module
