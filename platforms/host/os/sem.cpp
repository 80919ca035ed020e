// Counting semaphores on the lockstep core.

#include "sem_internal.h"
#include "tasks_internal.h"
#include "thread_ctx.h"

#include <kav_os/irq.h>
#include <kav_os/time.h>

#include <cerrno>

namespace kav::host
{

// Keeps the queue in descending priority, first come first among equals: the scan from the tail
// passes only strictly lower waiters. With 200, 100 queued, a new 100 goes last and a 150 lands
// between them.
void sem_enqueue_locked(kav_sem_t *sem, kav_waiter *w)
{
	kav_waiter *after = sem->tail;

	while (after && after->priority < w->priority) {
		after = after->prev;
	}

	w->prev = after;
	w->next = after ? after->next : sem->head;

	if (w->next) {
		w->next->prev = w;

	} else {
		sem->tail = w;
	}

	if (after) {
		after->next = w;

	} else {
		sem->head = w;
	}

	w->queued = true;
}

void sem_unlink_locked(kav_sem_t *sem, kav_waiter *w)
{
	if (!w->queued) {
		return;
	}

	if (w->prev) {
		w->prev->next = w->next;

	} else {
		sem->head = w->next;
	}

	if (w->next) {
		w->next->prev = w->prev;

	} else {
		sem->tail = w->prev;
	}

	w->next = w->prev = nullptr;
	w->queued = false;
}

kav_waiter *sem_pop_locked(kav_sem_t *sem)
{
	kav_waiter *w = sem->head;

	if (w) {
		sem_unlink_locked(sem, w);
	}

	return w;
}

// A negative count is the number of queued waiters: two tasks waiting on 0 leave -2.
int sem_wait_locked(kav::host::BigLockGuard &lk, kav_sem_t *sem, uint64_t deadline)
{
	if (sem->count > 0) {
		sem->count--;
		return 0;
	}

	if (deadline != kNoDeadline && deadline <= now()) {
		return -ETIMEDOUT;
	}

	ThreadCtx *me = current_thread();
	kav_waiter w;
	w.priority = me->priority;
	sem->count--;
	sem_enqueue_locked(sem, &w);
	int r = block_locked(lk, &w, deadline);

	if (r != 0) {
		// Timed out or cancelled: the post that would have been ours never happened.
		if (w.queued) {
			// Only a waiter still queued gives its count back; for one already popped, the post
			// has raised the count.
			sem_unlink_locked(sem, &w);
			sem->count++;
		}

		// Comes after the unlink: w lives on this stack and must not stay linked if the task ends
		// here.
		exit_if_deleted(lk);
	}

	return r;
}

void sem_post_locked(kav_sem_t *sem)
{
	sem->count++;

	// Zero or less after the increment means somebody was waiting: -1 becomes 0 and wakes one, 0
	// becomes 1 and wakes none. The woken task took its count before blocking, so it doesn't
	// decrement again.
	if (sem->count <= 0) {
		kav_waiter *w = sem_pop_locked(sem);

		if (w) {
			wake_locked(w, 0);
		}
	}
}

uint64_t abstime_to_us(int clock, const struct timespec *abstime)
{
	// Rounds up so that a wait can't end early: 1 ns becomes 1 us.
	int64_t us = int64_t(abstime->tv_sec) * 1000000 + (int64_t(abstime->tv_nsec) + 999) / 1000;

	if (clock == KAV_CLOCK_REALTIME) {
		timespec rt{};
		kav_clock_gettime(KAV_CLOCK_REALTIME, &rt);
		// Shifts real time onto the scale of now(): with real time at 5000000 and now() at
		// 2000000, a deadline of 5500000 becomes 2500000.
		int64_t offset = (int64_t(rt.tv_sec) * 1000000 + rt.tv_nsec / 1000) - int64_t(now());
		us -= offset;
	}

	return us < 0 ? 0 : uint64_t(us);
}

} // namespace kav::host

using namespace kav::host;

static int sem_wait_common(kav_sem_t *sem, uint64_t deadline)
{
	if (sem == nullptr || !sem->initialized) {
		return -EINVAL;
	}

	if (up_interrupt_context()) {
		return -EPERM;
	}

	// Declared before the guard, so it is destroyed after the big lock is released.
	IrqYield yield;
	kav::host::BigLockGuard lk(big_lock());
	return sem_wait_locked(lk, sem, deadline);
}

extern "C" {

int kav_sem_init(kav_sem_t *sem, int, unsigned value)
{
	// The count is a signed 32-bit value, which bounds the start value.
	if (sem == nullptr || value > 0x7fffffffu) {
		return -EINVAL;
	}

	sem->count = int32_t(value);
	sem->head = sem->tail = nullptr;
	sem->initialized = 1;
	return 0;
}

int kav_sem_destroy(kav_sem_t *sem)
{
	if (sem == nullptr) {
		return -EINVAL;
	}

	kav::host::BigLockGuard lk(big_lock());

	if (sem->head != nullptr) {
		return -EBUSY;
	}

	sem->initialized = 0;
	return 0;
}

int kav_sem_wait(kav_sem_t *sem)
{
	return sem_wait_common(sem, kNoDeadline);
}

int kav_sem_trywait(kav_sem_t *sem)
{
	if (sem == nullptr || !sem->initialized) {
		return -EINVAL;
	}

	kav::host::BigLockGuard lk(big_lock());

	if (sem->count > 0) {
		sem->count--;
		return 0;
	}

	return -EAGAIN;
}

int kav_sem_timedwait(kav_sem_t *sem, const struct timespec *abstime)
{
	return kav_sem_clockwait(sem, KAV_CLOCK_REALTIME, abstime);
}

int kav_sem_clockwait(kav_sem_t *sem, int clock, const struct timespec *abstime)
{
	if (abstime == nullptr || abstime->tv_nsec < 0 || abstime->tv_nsec >= 1000000000) {
		return -EINVAL;
	}

	return sem_wait_common(sem, abstime_to_us(clock, abstime));
}

int kav_sem_wait_us(kav_sem_t *sem, uint64_t timeout_us)
{
	const uint64_t t = now();
	// Compared by subtraction, so t + timeout_us can't wrap; a timeout too long to represent waits
	// without limit.
	return sem_wait_common(sem, timeout_us > kNoDeadline - t ? kNoDeadline : t + timeout_us);
}

int kav_sem_post(kav_sem_t *sem)
{
	if (sem == nullptr || !sem->initialized) {
		return -EINVAL;
	}

	kav::host::BigLockGuard lk(big_lock());

	if (sem->count == INT32_MAX) {
		return -EOVERFLOW;
	}

	sem_post_locked(sem);
	return 0;
}

int kav_sem_post_if_not_pending(kav_sem_t *sem)
{
	if (sem == nullptr || !sem->initialized) {
		return -EINVAL;
	}

	BigLockGuard lk(big_lock());

	// With waiters the count is negative, so the post goes ahead and wakes one; 1 tells the caller
	// that it posted.
	if (sem->count > 0) {
		return 0;
	}

	sem_post_locked(sem);
	return 1;
}

int kav_sem_getvalue(kav_sem_t *sem, int *value)
{
	if (sem == nullptr || value == nullptr || !sem->initialized) {
		return -EINVAL;
	}

	// The value may be negative: -2 means two tasks wait.
	kav::host::BigLockGuard lk(big_lock());
	*value = sem->count;
	return 0;
}

int kav_sem_setprotocol(kav_sem_t *sem, int protocol)
{
	// The protocol is only checked, not stored; waiting and posting are the same with either.
	if (sem == nullptr || (protocol != KAV_SEM_PRIO_NONE && protocol != KAV_SEM_PRIO_INHERIT)) {
		return -EINVAL;
	}

	return 0;
}

} // extern "C"
