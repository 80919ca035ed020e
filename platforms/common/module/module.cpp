#include <kav_platform_common/module.h>

#include <kav_platform_common/kav_work_queue/WorkItemSingleShot.hpp>
#include <kav_platform_common/log.h>
#include <kav_os/task.h>
#include <kav_os/time.h>

#include <errno.h>
#include <string.h>

kav_mutex_t kav_modules_mutex = KAV_MUTEX_INITIALIZER;

namespace
{

constexpr int kStopRounds = 501;
constexpr uint64_t kStopRoundUs = 10000;

void lock_modules() { kav_mutex_lock(&kav_modules_mutex); }
void unlock_modules() { kav_mutex_unlock(&kav_modules_mutex); }

// Deletes a task and waits until it has ended: a deleted task ends at its next wait in the OS, and
// until then it may still use its object.
void end_task(int task_id)
{
	while (kav_task_delete(task_id) == 0) {
		kav_usleep(1000);
	}
}

void delete_module(void *object)
{
	delete static_cast<ModuleBase *>(object);
}

// Deletes the object of a work-item module from its queue's thread, where its Run() cannot be in
// progress. Called without the module mutex: the module's Run() may be waiting for it.
void delete_work_item_module(ModuleBase *object)
{
	kav::WorkItem *item = object->module_work_item();

	if (item == nullptr) {
		KAV_WARN("work item unknown, object left running");
		return;
	}

	kav::WorkItemSingleShot deleter(*item, delete_module, object);

	if (!deleter.attached()) {
		// The item is on no queue: nothing can be running it.
		delete object;
		return;
	}

	deleter.ScheduleNow();
	deleter.wait();
}

} // namespace

int ModuleBase::print_status()
{
	KAV_INFO_RAW("running\n");
	return 0;
}

int ModuleBase::main(Descriptor &desc, int argc, char *argv[])
{
	if (argc <= 1 || strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "help") == 0 || strcmp(argv[1], "info") == 0
	    || strcmp(argv[1], "usage") == 0) {
		return desc.print_usage(nullptr);
	}

	if (strcmp(argv[1], "start") == 0) {
		return start_command(desc, argc - 1, argv + 1);
	}

	if (strcmp(argv[1], "status") == 0) {
		return status_command(desc);
	}

	if (strcmp(argv[1], "stop") == 0) {
		return stop_command(desc);
	}

	lock_modules();
	const int ret = desc.custom_command(argc - 1, argv + 1);
	unlock_modules();
	return ret;
}

int ModuleBase::start_command(Descriptor &desc, int argc, char *argv[])
{
	int ret = 0;
	lock_modules();

	if (is_running(desc)) {
		KAV_ERR("Task already running");
		ret = -1;

	} else {
		ret = desc.task_spawn(argc, argv);

		if (ret < 0) {
			KAV_ERR("Task start failed (%i)", ret);
		}
	}

	unlock_modules();
	return ret;
}

int ModuleBase::stop_command(Descriptor &desc)
{
	lock_modules();

	if (!is_running(desc)) {
		unlock_modules();
		return 0;
	}

	ModuleBase *object = desc.object.load();

	if (object == nullptr) {
		desc.task_id.store(-1);
		unlock_modules();
		return 0;
	}

	object->request_stop();

	for (int i = 0; i < kStopRounds; ++i) {
		unlock_modules();
		kav_usleep(kStopRoundUs);
		lock_modules();

		if (!is_running(desc)) {
			unlock_modules();
			return 0;
		}
	}

	KAV_ERR("timeout, forcing stop");
	const int task_id = desc.task_id.load();
	object = desc.object.load();

	if (task_id != task_id_is_work_queue) {
		end_task(task_id);
	}

	desc.task_id.store(-1);
	desc.object.store(nullptr);
	unlock_modules();

	if (object != nullptr) {
		if (task_id == task_id_is_work_queue) {
			delete_work_item_module(object);

		} else {
			delete object;
		}
	}

	return -1;
}

int ModuleBase::status_command(Descriptor &desc)
{
	int ret = -1;
	lock_modules();
	ModuleBase *object = desc.object.load();

	if (is_running(desc) && object != nullptr) {
		ret = object->print_status();

	} else {
		KAV_INFO("not running");
	}

	unlock_modules();
	return ret;
}

void ModuleBase::exit_and_cleanup(Descriptor &desc)
{
	lock_modules();
	ModuleBase *object = desc.object.load();
	desc.object.store(nullptr);
	delete object;
	desc.task_id.store(-1);
	unlock_modules();
}

int ModuleBase::wait_until_running(Descriptor &desc, int timeout_ms)
{
	const int rounds = timeout_ms / 2;

	for (int i = 0; i < rounds; ++i) {
		if (desc.object.load() != nullptr) {
			return 0;
		}

		kav_usleep(2000);
	}

	if (desc.object.load() != nullptr) {
		return 0;
	}

	KAV_ERR("Timed out while waiting for thread to start");
	return -1;
}

int ModuleBase::run_trampoline_impl(Descriptor &desc, ModuleBase *(*instantiate)(int argc, char *argv[]), int argc,
				    char *argv[])
{
	ModuleBase *object = instantiate(argc - 1, argv + 1);
	desc.object.store(object);

	if (object == nullptr) {
		KAV_ERR("failed to instantiate object");
		exit_and_cleanup(desc);
		return -1;
	}

	object->run();
	exit_and_cleanup(desc);
	return 0;
}
