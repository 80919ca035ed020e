// Clocks and sleeps on the virtual clock.

#include <kav_os/irq.h>
#include <kav_os/time.h>

#include <kav_host/lockstep.h>
#include "scheduler.h"
#include "tasks_internal.h"
#include "thread_ctx.h"

#include <atomic>
#include <cerrno>

using namespace kav::host;

namespace
{
// Serves the monotonic and realtime clocks and puts tasks to sleep, all on the virtual time from
// now(). Realtime is not a clock of its own: it is now() plus one shared offset, which
// kav_clock_settime replaces. The sleep calls end in kav_usleep, which blocks on the scheduler
// under the big lock.
std::atomic<int64_t> g_realtime_offset_us{0};

void to_timespec(int64_t us, struct timespec *tp)
{
	if (us < 0) {
		us = 0;
	}

	tp->tv_sec = time_t(us / 1000000);
	tp->tv_nsec = long((us % 1000000) * 1000);
}
} // namespace

extern "C" {

uint64_t kav_monotonic_us(void)
{
	return now();
}

uint64_t kav_elapsed_clock_us(void)
{
	return current_cpu_ns() / 1000u + 1u;
}

int kav_clock_gettime(int clock, struct timespec *tp)
{
	if (tp == nullptr) {
		return -EINVAL;
	}

	switch (clock) {
	case KAV_CLOCK_MONOTONIC:
		to_timespec(int64_t(now()), tp);
		return 0;

	case KAV_CLOCK_REALTIME:
		to_timespec(int64_t(now()) + g_realtime_offset_us.load(), tp);
		return 0;

	default:
		return -EINVAL;
	}
}

int kav_clock_settime(int clock, const struct timespec *tp)
{
	if (clock != KAV_CLOCK_REALTIME || tp == nullptr || tp->tv_nsec < 0 || tp->tv_nsec >= 1000000000
	    || tp->tv_sec < 0) {
		return -EINVAL;
	}

	const int64_t us = int64_t(tp->tv_sec) * 1000000 + tp->tv_nsec / 1000;
	// Set to 100 s while now() is 5 s, the offset is 95 s; at 7 s the clock reads 102 s.
	g_realtime_offset_us.store(us - int64_t(now()));
	return 0;
}

int kav_usleep(uint64_t usec)
{
	if (up_interrupt_context()) {
		return -EPERM;
	}

	if (usec == 0) {
		return 0;
	}

	// Declared before the big lock, so the lock is dropped first on return and the interrupt lock
	// retaken after it.
	IrqYield yield;
	kav::host::BigLockGuard lk(big_lock());
	current_thread();
	const uint64_t t = now();
	kav_waiter w;
	int r = block_locked(lk, &w, usec > kNoDeadline - t ? kNoDeadline - 1 : t + usec);

	if (r == -ECANCELED) {
		exit_if_deleted(lk);
	}

	return (r == -ETIMEDOUT || r == 0) ? 0 : r;
}

int kav_sleep(unsigned seconds)
{
	return kav_usleep(uint64_t(seconds) * 1000000u);
}

void kav_up_udelay(uint32_t usec)
{
	kav_usleep(usec);
}

} // extern "C"
