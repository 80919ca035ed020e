// Mutexes and condition variables on the lockstep semaphores.

#include <kav_os/irq.h>
#include <kav_os/pthread.h>
#include <kav_os/time.h>

#include "sem_internal.h"
#include "tasks_internal.h"
#include "thread_ctx.h"

#include <cerrno>

using namespace kav::host;

namespace
{

// Read without the big lock. A thread stores its own pid here only after it has taken the
// semaphore, so a match with the caller's pid proves that the caller holds the mutex; -1 means
// nobody does.
int owner_of(const kav_mutex_t *m)
{
	return __atomic_load_n(&m->owner, __ATOMIC_ACQUIRE);
}

void set_owner(kav_mutex_t *m, int pid)
{
	__atomic_store_n(&m->owner, pid, __ATOMIC_RELEASE);
}

// Releases the mutex completely with the big lock held; returns the recursion depth it had.
int release_locked(kav_mutex_t *m)
{
	int depth = m->recursion;
	m->recursion = 0;
	// The owner is cleared before the post, since the next holder writes its own pid and a later
	// clear would wipe that out.
	set_owner(m, -1);
	sem_post_locked(&m->sem);
	return depth;
}

} // namespace

extern "C" {

int kav_mutex_init(kav_mutex_t *m, int recursive)
{
	if (m == nullptr) {
		return -EINVAL;
	}

	kav_sem_init(&m->sem, 0, 1);
	m->owner = -1;
	m->recursion = 0;
	m->recursive = recursive ? 1 : 0;
	return 0;
}

int kav_mutex_destroy(kav_mutex_t *m)
{
	if (m == nullptr) {
		return -EINVAL;
	}

	if (owner_of(m) != -1) {
		return -EBUSY;
	}

	return kav_sem_destroy(&m->sem);
}

int kav_mutex_lock(kav_mutex_t *m)
{
	if (m == nullptr || !m->sem.initialized) {
		return -EINVAL;
	}

	const int me = current_thread()->pid;

	if (owner_of(m) == me) {
		if (!m->recursive) {
			return -EDEADLK;
		}

		m->recursion++;
		return 0;
	}

	int r;

	do {
		r = kav_sem_wait(&m->sem);
	} while (r == -EINTR);

	if (r != 0) {
		return r;
	}

	set_owner(m, me);
	m->recursion = 1;
	return 0;
}

int kav_mutex_trylock(kav_mutex_t *m)
{
	if (m == nullptr || !m->sem.initialized) {
		return -EINVAL;
	}

	const int me = current_thread()->pid;

	// A caller that already holds a non-recursive mutex falls through to the semaphore and gets
	// -EBUSY, where kav_mutex_lock returns -EDEADLK.
	if (owner_of(m) == me && m->recursive) {
		m->recursion++;
		return 0;
	}

	if (kav_sem_trywait(&m->sem) != 0) {
		return -EBUSY;
	}

	set_owner(m, me);
	m->recursion = 1;
	return 0;
}

int kav_mutex_unlock(kav_mutex_t *m)
{
	if (m == nullptr || !m->sem.initialized) {
		return -EINVAL;
	}

	ThreadCtx *me = current_thread_if_any();

	if (me == nullptr || owner_of(m) != me->pid) {
		return -EPERM;
	}

	// With a depth of 2 the first unlock leaves 1 and keeps the mutex; the second reaches 0 and
	// releases it.
	if (--m->recursion > 0) {
		return 0;
	}

	set_owner(m, -1);
	return kav_sem_post(&m->sem);
}

int kav_cond_init(kav_cond_t *c, int clock)
{
	if (c == nullptr || (clock != KAV_CLOCK_MONOTONIC && clock != KAV_CLOCK_REALTIME)) {
		return -EINVAL;
	}

	kav_sem_init(&c->sem, 0, 0);
	c->clock = clock;
	return 0;
}

int kav_cond_destroy(kav_cond_t *c)
{
	return c ? kav_sem_destroy(&c->sem) : -EINVAL;
}

static int cond_wait_until(kav_cond_t *c, kav_mutex_t *m, uint64_t deadline)
{
	if (c == nullptr || m == nullptr || !c->sem.initialized) {
		return -EINVAL;
	}

	ThreadCtx *me = current_thread();

	if (owner_of(m) != me->pid) {
		return -EPERM;
	}

	int r;
	int depth;
	{
		IrqYield yield;
		kav::host::BigLockGuard lk(big_lock());
		kav_waiter w;
		w.priority = me->priority;
		// The waiter is queued before the mutex is released, all under the big lock that signal
		// and broadcast also take, so a signal sent right after the release finds it.
		sem_enqueue_locked(&c->sem, &w);
		depth = release_locked(m);
		r = block_locked(lk, &w, deadline);
		// After a timeout the waiter can still be queued, and w lives in this block, so it must be
		// off the list before the block ends.
		sem_unlink_locked(&c->sem, &w);

		if (r == -ECANCELED) {
			exit_if_deleted(lk);
		}
	}

	// The mutex is taken back after a timeout too; if that fails, its error replaces the result of
	// the wait.
	int lr = kav_mutex_lock(m);

	if (lr != 0) {
		return lr;
	}

	// Locking set the depth to 1; a caller that held the mutex three deep gets its 3 back.
	m->recursion = depth;
	return r;
}

int kav_cond_wait(kav_cond_t *c, kav_mutex_t *m)
{
	return cond_wait_until(c, m, kNoDeadline);
}

int kav_cond_timedwait(kav_cond_t *c, kav_mutex_t *m, const struct timespec *abstime)
{
	if (c == nullptr || abstime == nullptr || abstime->tv_nsec < 0 || abstime->tv_nsec >= 1000000000) {
		return -EINVAL;
	}

	return cond_wait_until(c, m, abstime_to_us(c->clock, abstime));
}

int kav_cond_signal(kav_cond_t *c)
{
	if (c == nullptr || !c->sem.initialized) {
		return -EINVAL;
	}

	kav::host::BigLockGuard lk(big_lock());
	kav_waiter *w = sem_pop_locked(&c->sem);

	// With nobody waiting the signal is lost: nothing is counted for a later wait.
	if (w) {
		wake_locked(w, 0);
	}

	return 0;
}

int kav_cond_broadcast(kav_cond_t *c)
{
	if (c == nullptr || !c->sem.initialized) {
		return -EINVAL;
	}

	kav::host::BigLockGuard lk(big_lock());

	while (kav_waiter *w = sem_pop_locked(&c->sem)) {
		wake_locked(w, 0);
	}

	return 0;
}

} // extern "C"
