#pragma once
// What the GNSS driver modules share around their receivers: parameter reads, the baud-rate option
// and the task of a secondary receiver.

#include <kav_os/time.h>
#include <kav_platform_common/atomic.h>
#include <kav_platform_common/tasks.h>
#include <stdint.h>

namespace gnss_instances
{

int32_t paramInt(const char *name, int32_t fallback);
float paramFloat(const char *name, float fallback);

// A baud-rate option: a number (0..3000000) or "p:<INT32 parameter>"; 0, or -1 on error.
int parseBaudrate(const char *arg, unsigned &baudrate);

// Spawns the secondary receiver's task and waits up to 1 s for it to store its instance.
template<class T>
bool startSecondary(const char *name, int stack, int (*entry)(int, char **), char *argv[], kav::atomic<T *> &instance)
{
	const int id = kav_task_spawn_cmd(name, SCHED_FIFO, 205, stack, entry, argv);

	for (int i = 0; id >= 0 && i < 400; ++i) {
		if (instance.load() != nullptr) {
			return true;
		}

		kav_usleep(2500);
	}

	return instance.load() != nullptr;
}

// Asks the secondary receiver's task to stop and waits up to 2 s for it to end.
template<class T>
void stopSecondary(kav::atomic<T *> &instance)
{
	T *secondary = instance.load();

	if (secondary == nullptr) {
		return;
	}

	secondary->request_stop();

	for (int i = 0; i < 100 && instance.load() != nullptr; ++i) {
		kav_usleep(20000);
	}
}

} // namespace gnss_instances
