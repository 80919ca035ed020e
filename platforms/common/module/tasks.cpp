#include <kav_platform_common/tasks.h>

// The stand-in's tasks have no environment to clear and no scheduling policy of their own: every
// task runs first-in first-out at its priority, so the scheduler argument needs no call.
kav_task_t kav_task_spawn_cmd(const char *name, int scheduler, int priority, int stack_size, kav_main_t entry,
			      char *const argv[])
{
	(void)scheduler;
	return kav_task_create(name, priority, stack_size, entry, argv);
}

const char *kav_get_taskname(void)
{
	return kav_task_name(kav_getpid());
}
