#pragma once
// Kernel work queues: hpwork (priority 249) and lpwork (priority 50), with a scheduler tick.

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KAV_HPWORK 0
#define KAV_LPWORK 1

#define KAV_HPWORK_PRIORITY 249
#define KAV_LPWORK_PRIORITY 50

typedef void (*kav_worker_t)(void *arg);

struct kav_work_s {
	struct kav_work_s *next;
	kav_worker_t worker;
	void *arg;
	uint64_t due_us;
	bool queued;
};

// Runs worker(arg) on the queue's thread after delay scheduler ticks. Re-queuing a pending item moves it.
int kav_work_queue(int qid, struct kav_work_s *work, kav_worker_t worker, void *arg, uint32_t delay_ticks);
int kav_work_cancel(int qid, struct kav_work_s *work);
// True while the item waits to run.
bool kav_work_available(const struct kav_work_s *work);

#ifdef __cplusplus
}
#endif
