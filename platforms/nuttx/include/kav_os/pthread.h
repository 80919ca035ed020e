#pragma once
// Threads, mutexes and condition variables of the operating system.

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include <kav_os/sem.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KAV_SCHED_FIFO  1
#define KAV_SCHED_RR    2
#define KAV_SCHED_OTHER 0
#define KAV_SCHED_PRIORITY_MAX 255
#define KAV_SCHED_PRIORITY_MIN 1
#define KAV_SCHED_PRIORITY_DEFAULT 100

typedef int kav_pthread_t;   // the thread's task id

typedef struct kav_pthread_attr {
	size_t stacksize;
	int policy;
	int priority;
} kav_pthread_attr_t;

struct kav_sched_param {
	int sched_priority;
};

int kav_sched_get_priority_max(int policy);
int kav_sched_get_priority_min(int policy);

int kav_pthread_attr_init(kav_pthread_attr_t *attr);
int kav_pthread_attr_destroy(kav_pthread_attr_t *attr);
int kav_pthread_attr_setstacksize(kav_pthread_attr_t *attr, size_t stacksize);
int kav_pthread_attr_getstacksize(const kav_pthread_attr_t *attr, size_t *stacksize);
int kav_pthread_attr_setschedpolicy(kav_pthread_attr_t *attr, int policy);
int kav_pthread_attr_getschedparam(const kav_pthread_attr_t *attr, struct kav_sched_param *param);
int kav_pthread_attr_setschedparam(kav_pthread_attr_t *attr, const struct kav_sched_param *param);

// Positive errno on failure, as POSIX.
int kav_pthread_create(kav_pthread_t *thread, const kav_pthread_attr_t *attr, void *(*entry)(void *), void *arg);
int kav_pthread_join(kav_pthread_t thread, void **result);
int kav_pthread_detach(kav_pthread_t thread);
kav_pthread_t kav_pthread_self(void);
void kav_pthread_exit(void *result) __attribute__((noreturn));
// Names the calling thread (at most 31 characters are kept).
int kav_pthread_setname(const char *name);

typedef struct kav_mutex {
	kav_sem_t sem;
	int owner;        // task id of the holder, -1 when free
	int recursion;
	uint8_t recursive;
} kav_mutex_t;

#define KAV_MUTEX_INITIALIZER {{1, 0, 0, 1}, -1, 0, 0}

int kav_mutex_init(kav_mutex_t *m, int recursive);
int kav_mutex_destroy(kav_mutex_t *m);
int kav_mutex_lock(kav_mutex_t *m);
int kav_mutex_trylock(kav_mutex_t *m);
int kav_mutex_unlock(kav_mutex_t *m);

typedef struct kav_cond {
	kav_sem_t sem;   // waiters block here
	int clock;
} kav_cond_t;

int kav_cond_init(kav_cond_t *c, int clock);
int kav_cond_destroy(kav_cond_t *c);
int kav_cond_wait(kav_cond_t *c, kav_mutex_t *m);
// Absolute timeout on the condition's clock; -ETIMEDOUT when it passed.
int kav_cond_timedwait(kav_cond_t *c, kav_mutex_t *m, const struct timespec *abstime);
int kav_cond_signal(kav_cond_t *c);
int kav_cond_broadcast(kav_cond_t *c);

// Mutex, mutex and condition calls return 0 or a negative errno.

#ifdef __cplusplus
}
#endif
