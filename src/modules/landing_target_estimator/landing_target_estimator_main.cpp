// landing_target_estimator: the shell command and its task, which runs the estimator every 20 ms.

#include "LandingTargetEstimator.h"

#include <kav_os/time.h>
#include <kav_platform_common/atomic.h>
#include <kav_platform_common/log.h>
#include <kav_platform_common/tasks.h>

#include <new>
#include <string.h>

namespace
{

// True from before the spawn until task_main() is done with the estimator, so a start during
// shutdown still gets "already running".
kav::atomic_bool g_running{false};
kav::atomic_bool g_exit{false};

int task_main(int, char *[])
{
	landing_target_estimator::LandingTargetEstimator *estimator =
		new (std::nothrow) landing_target_estimator::LandingTargetEstimator();

	if (estimator != nullptr) {
		while (!g_exit.load()) {
			estimator->update();
			kav_usleep(20000);
		}

		delete estimator;

	} else {
		KAV_ERR("alloc failed");
	}

	g_running.store(false);
	return 0;
}

} // namespace

extern "C" int landing_target_estimator_main(int argc, char *argv[])
{
	const char *verb = argc >= 2 ? argv[1] : "";

	if (strcmp(verb, "start") == 0) {
		if (g_running.load()) {
			KAV_INFO("already running");
			return 0;
		}

		// An earlier stop leaves this true, and the new task would quit its loop at once.
		g_exit.store(false);
		// Set before the spawn: set afterwards, it could overwrite the false of a task that had
		// already ended.
		g_running.store(true);

		if (kav_task_spawn_cmd("landing_target_estimator", SCHED_DEFAULT, 100, 2100, task_main, nullptr) < 0) {
			g_running.store(false);
			KAV_ERR("task start failed");
			return 1;
		}

		return 0;
	}

	if (strcmp(verb, "stop") == 0) {
		if (!g_running.load()) {
			KAV_WARN("landing_target_estimator not running");

		} else {
			// Only a request: the command returns at once and the task ends after its current
			// update and sleep.
			g_exit.store(true);
		}

		return 0;
	}

	if (strcmp(verb, "status") == 0) {
		KAV_INFO("%s", g_running.load() ? "running" : "not started");
		return 0;
	}

	KAV_WARN("usage: landing_target_estimator {start|stop|status}");
	return 1;
}
