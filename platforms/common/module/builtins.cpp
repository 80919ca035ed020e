#include <kav_platform_common/builtins.h>

#include <kav_os/fs.h>

#include <errno.h>
#include <string.h>

#define KAV_BUILTIN(name, priority, stack) extern "C" int name##_main(int argc, char *argv[]) __attribute__((weak));
#include "builtin_commands.inc"
#undef KAV_BUILTIN

#define KAV_BUILTIN(name, priority, stack) {#name, priority, stack, name##_main},
const builtin_s g_builtins[] = {
#include "builtin_commands.inc"
};
#undef KAV_BUILTIN

const int g_builtin_count = int(sizeof(g_builtins) / sizeof(g_builtins[0]));

namespace
{

// Task entry of a command whose output goes to a file: the task owns the descriptor.
int run_redirected(int argc, char *argv[])
{
	const builtin_s *builtin = builtin_find(argv[0]);
	const int ret = builtin ? builtin->main(argc, argv) : -ENOENT;
	kav_close(kav_task_get_stdout());
	return ret;
}

int fail(int error)
{
	errno = error;
	return -1;
}

} // namespace

const builtin_s *builtin_find(const char *name)
{
	for (int i = 0; i < g_builtin_count; ++i) {
		if (g_builtins[i].main != nullptr && strcmp(g_builtins[i].name, name) == 0) {
			return &g_builtins[i];
		}
	}

	return nullptr;
}

int exec_builtin(const char *appname, char *const argv[], const char *redirfile, int oflags)
{
	const builtin_s *builtin = builtin_find(appname);

	if (builtin == nullptr) {
		return fail(ENOENT);
	}

	char *const *args = (argv != nullptr && argv[0] != nullptr) ? argv + 1 : nullptr;

	if (redirfile == nullptr) {
		const int pid = kav_task_create(builtin->name, builtin->priority, builtin->stacksize, builtin->main, args);
		return pid < 0 ? fail(-pid) : pid;
	}

	const int fd = kav_open(redirfile, oflags, 0644);

	if (fd < 0) {
		return fail(-fd);
	}

	// The task inherits the standard output of its creator.
	const int old_stdout = kav_task_get_stdout();
	kav_task_set_stdout(fd);
	const int pid = kav_task_create(builtin->name, builtin->priority, builtin->stacksize, run_redirected, args);
	kav_task_set_stdout(old_stdout);

	if (pid < 0) {
		kav_close(fd);
		return fail(-pid);
	}

	return pid;
}
