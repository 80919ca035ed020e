#pragma once
// Counting semaphores of the operating system. A negative count is the number of waiters.

#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

struct kav_waiter;

typedef struct kav_sem {
	int32_t count;
	struct kav_waiter *head;   // waiters, highest priority first, FIFO among equals
	struct kav_waiter *tail;
	uint8_t initialized;
} kav_sem_t;

#define KAV_SEM_PRIO_NONE    0
#define KAV_SEM_PRIO_INHERIT 1

int kav_sem_init(kav_sem_t *sem, int pshared, unsigned value);
int kav_sem_destroy(kav_sem_t *sem);
int kav_sem_wait(kav_sem_t *sem);
int kav_sem_trywait(kav_sem_t *sem);
// Absolute timeout on the real-time clock, as POSIX.
int kav_sem_timedwait(kav_sem_t *sem, const struct timespec *abstime);
// Absolute timeout on the given clock (KAV_CLOCK_MONOTONIC or KAV_CLOCK_REALTIME).
int kav_sem_clockwait(kav_sem_t *sem, int clock, const struct timespec *abstime);
// Relative timeout in microseconds of virtual time.
int kav_sem_wait_us(kav_sem_t *sem, uint64_t timeout_us);
int kav_sem_post(kav_sem_t *sem);
int kav_sem_getvalue(kav_sem_t *sem, int *value);
// Posts only when the count is 0 or below (a waiter or nothing pending), as one step: a wake-up
// semaphore that never counts above 1. Returns 1 when it posted, 0 when not, or -EINVAL.
int kav_sem_post_if_not_pending(kav_sem_t *sem);
int kav_sem_setprotocol(kav_sem_t *sem, int protocol);

// All return 0 or a negative errno (-EINVAL, -ETIMEDOUT, -EAGAIN, -EPERM); they never set errno.

#ifdef __cplusplus
}
#endif
