#pragma once
// Module framework: the start, stop, status and custom verbs of a module's shell command, and the
// record of a module's running instance.

#include <kav_os/pthread.h>
#include <kav_platform_common/atomic.h>
#include <kav_platform_common/log.h>
#include <kav_platform_common/module_usage.h>

#include <new>

namespace kav
{
class WorkItem;
}

// Held during every framework command and every custom command of every module.
extern kav_mutex_t kav_modules_mutex;

class ModuleBase
{
public:
	// task_id of a module that runs as a work item (no task of its own).
	static constexpr int task_id_is_work_queue = -2;

	// One static instance per module class.
	struct Descriptor {
		int (*task_spawn)(int argc, char *argv[]);
		int (*custom_command)(int argc, char *argv[]);
		int (*print_usage)(const char *reason);
		kav::atomic<ModuleBase *> object{nullptr};   // the running instance
		kav::atomic<int> task_id{-1};                // -1 not running, -2 work item, else the task id
	};

	ModuleBase() = default;
	virtual ~ModuleBase() = default;
	ModuleBase(const ModuleBase &) = delete;
	ModuleBase &operator=(const ModuleBase &) = delete;

	// The task's whole life (task modules).
	virtual void run() {}
	virtual int print_status();
	virtual void request_stop() { _task_should_exit.store(true); }

	// Framework hook of work-item modules: the work item whose Run() uses this object. A forced stop
	// deletes the object on that item's queue thread, between two runs; without it the object of a
	// work-item module is left alone (it may be running).
	virtual kav::WorkItem *module_work_item() { return nullptr; }

	bool should_exit() const { return _task_should_exit.load(); }

	// The command's main: argv[0] is the command name, argv[1] the verb.
	static int main(Descriptor &desc, int argc, char *argv[]);

	// task_spawn of a work-item module built by its default constructor and started by its init().
	template<class T>
	static int spawn_work_item(Descriptor &desc)
	{
		T *instance = new (std::nothrow) T();

		if (instance == nullptr) {
			KAV_ERR("alloc failed");
			return -1;
		}

		desc.object.store(instance);
		desc.task_id.store(task_id_is_work_queue);

		if (!instance->init()) {
			desc.object.store(nullptr);
			desc.task_id.store(-1);
			delete instance;
			return -1;
		}

		return 0;
	}

	static int start_command(Descriptor &desc, int argc, char *argv[]);
	static int stop_command(Descriptor &desc);
	static int status_command(Descriptor &desc);

	// Deletes the instance and marks the module stopped; called by the module when it ends.
	static void exit_and_cleanup(Descriptor &desc);

	// Waits for the instance to exist; 0, or -1 after timeout_ms.
	static int wait_until_running(Descriptor &desc, int timeout_ms = 1000);

	// Entry of a task module's task: argv[0] is the task name.
	static int run_trampoline_impl(Descriptor &desc, ModuleBase *(*instantiate)(int argc, char *argv[]),
				       int argc, char *argv[]);

	template<class T>
	static T *get_instance(const Descriptor &desc) { return static_cast<T *>(desc.object.load()); }

	static bool is_running(const Descriptor &desc) { return desc.task_id.load() != -1; }

protected:
	kav::atomic_bool _task_should_exit{false};
};
