#include "console_end.h"

#include <drivers/drv_hrt.h>
#include <kav_host/file_syncs.h>
#include <kav_host/lockstep.h>
#include <kav_os/task.h>
#include <kav_os/time.h>
#include <kav_platform_common/shutdown.h>
#include <lib/parameters/param.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <thread>
#include <unistd.h>

namespace
{

constexpr int kTaskPriority = 250;   // above every task of the system: the shutdown comes first
constexpr int kTaskStack = 4096;
constexpr hrt_abstime kHookTimeoutUs = 5000000;   // as long as a reboot waits for the hook
constexpr unsigned kHookPollUs = 10000;

// The signals are blocked in every thread of the image and read from a signalfd: a handler can run late
// or never (a sanitizer defers it to the thread that took the signal, which may be a fiber's host
// thread that does not come back). A thread started before the mask still has them unblocked; there the
// handler writes the pipe.
int signal_fd = -1;
int signal_pipe[2] {-1, -1};

// Guarded by the clock's lock.
bool requested = false;
kav_waiter *waiter = nullptr;

void on_signal(int)
{
	const char c = 0;
	(void)!write(signal_pipe[1], &c, 1);
}

// A host thread outside the image: hands a signal to the image under the clock's lock.
void watch_signals()
{
	for (;;) {
		pollfd fds[2] = {{signal_fd, POLLIN, 0}, {signal_pipe[0], POLLIN, 0}};

		if (poll(fds, 2, -1) > 0) {
			break;
		}

		if (errno != EINTR) {
			return;
		}
	}

	kav::host::external_input([] {
		requested = true;

		if (waiter != nullptr) {
			kav::host::wake_locked(waiter, 0);
		}
	});
}

int shutdown_task(int, char **)
{
	kav::host::current_thread();
	{
		kav::host::BigLockGuard lk(kav::host::big_lock());

		while (!requested) {
			kav_waiter w;
			waiter = &w;
			kav::host::block_locked(lk, &w, kav::host::kNoDeadline);
			waiter = nullptr;
		}
	}

	console_end_shutdown();
}

} // namespace

int console_end_init()
{
	const sigset_t set = console_end_signal_set();

	// threads started from here on inherit the mask
	if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) {
		return -EINVAL;
	}

	signal_fd = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);

	if (signal_fd < 0 || pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
		return -errno;
	}

	struct sigaction sa {};
	sa.sa_handler = on_signal;
	sigemptyset(&sa.sa_mask);

	for (int sig : kConsoleEndSignals) {
		if (sigaction(sig, &sa, nullptr) != 0) {
			return -errno;
		}
	}

	const int pid = kav_task_create("console_end", kTaskPriority, kTaskStack, shutdown_task, nullptr);

	if (pid < 0) {
		return pid;
	}

	std::thread(watch_signals).detach();
	return 0;
}

void console_end_shutdown()
{
	const int result = param_flush_autosave();

	if (result != 0) {
		fprintf(stderr, "parameter save at shutdown failed (%d)\n", result);
	}

	// the shutdown hook's owner finishes first: the logger closes its files
	const hrt_abstime start = hrt_absolute_time();

	while (!kav_shutdown_hook_ready()) {
		if (hrt_elapsed_time(&start) > kHookTimeoutUs) {
			fprintf(stderr, "shutdown hook not ready after %llu ms\n", (unsigned long long)(kHookTimeoutUs / 1000));
			break;
		}

		kav_usleep(kHookPollUs);
	}

	kav::host::file_syncs_wait();
	fflush(stdout);
	fflush(stderr);
	_exit(0);
}
