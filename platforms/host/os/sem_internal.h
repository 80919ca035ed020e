#pragma once
// Semaphore internals shared by the primitives built on them. All functions need the big lock.

#include <mutex>

#include <kav_os/sem.h>

#include <kav_host/lockstep.h>

namespace kav::host
{

// Waits with the big lock held (through lk); deadline in virtual microseconds or kNoDeadline.
int sem_wait_locked(kav::host::BigLockGuard &lk, kav_sem_t *sem, uint64_t deadline);
void sem_post_locked(kav_sem_t *sem);
// Queues a waiter by priority (FIFO among equals) without touching the count.
void sem_enqueue_locked(kav_sem_t *sem, kav_waiter *w);
void sem_unlink_locked(kav_sem_t *sem, kav_waiter *w);
kav_waiter *sem_pop_locked(kav_sem_t *sem);

// Converts an absolute time on a clock to virtual microseconds (rounded up).
uint64_t abstime_to_us(int clock, const struct timespec *abstime);

} // namespace kav::host
