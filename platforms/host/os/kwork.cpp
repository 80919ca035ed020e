// The kernel work queues hpwork and lpwork.

#include <kav_os/kwork.h>
#include <kav_os/time.h>

#include <kav_host/lockstep.h>
#include "tasks_internal.h"

#include <cerrno>

using namespace kav::host;

namespace
{

// Items link through their own next pointer, so queueing allocates nothing. The big lock guards
// the list, idle and started; idle is set just while the queue's thread is blocked.
struct KernelQueue {
	const char *name;
	int priority;
	kav_work_s *head{nullptr};
	kav_waiter *idle{nullptr};
	bool started{false};
};

KernelQueue g_queues[2] = {{"hpwork", KAV_HPWORK_PRIORITY}, {"lpwork", KAV_LPWORK_PRIORITY}};

void unlink_locked(KernelQueue &q, kav_work_s *work)
{
	for (kav_work_s **p = &q.head; *p; p = &(*p)->next) {
		if (*p == work) {
			*p = work->next;
			work->next = nullptr;
			work->queued = false;
			return;
		}
	}
}

void *queue_thread(void *arg)
{
	KernelQueue &q = *static_cast<KernelQueue *>(arg);

	for (;;) {
		kav_worker_t worker = nullptr;
		void *warg = nullptr;
		{
			kav::host::BigLockGuard lk(big_lock());

			// The search starts over after each wait, because the list may have changed while the
			// thread was blocked.
			for (;;) {
				// Earliest due item; equal times run in the order they were queued.
				kav_work_s *first = nullptr;

				for (kav_work_s *w = q.head; w; w = w->next) {
					if (first == nullptr || w->due_us < first->due_us) {
						first = w;
					}
				}

				if (first && first->due_us <= now()) {
					// The item is unlinked and its worker and argument copied before the lock is
					// dropped, so the worker may queue the same item again.
					unlink_locked(q, first);
					worker = first->worker;
					warg = first->arg;
					break;
				}

				kav_waiter w;
				q.idle = &w;
				block_locked(lk, &w, first ? first->due_us : kNoDeadline);
				q.idle = nullptr;
			}
		}

		if (worker) {
			worker(warg);
		}
	}

	return nullptr;
}

} // namespace

extern "C" {

int kav_work_queue(int qid, struct kav_work_s *work, kav_worker_t worker, void *arg, uint32_t delay_ticks)
{
	if ((qid != KAV_HPWORK && qid != KAV_LPWORK) || work == nullptr || worker == nullptr) {
		return -EINVAL;
	}

	KernelQueue &q = g_queues[qid];
	bool start = false;
	{
		kav::host::BigLockGuard lk(big_lock());

		// Queueing an item that still waits replaces its worker, argument and due time, and it
		// loses its place in the order.
		if (work->queued) {
			unlink_locked(q, work);
		}

		work->worker = worker;
		work->arg = arg;
		work->due_us = now() + uint64_t(delay_ticks) * KAV_USEC_PER_TICK;
		work->queued = true;
		// append: FIFO among equal due times
		work->next = nullptr;
		kav_work_s **p = &q.head;

		while (*p) {
			p = &(*p)->next;
		}

		*p = work;

		// The new item may be due before the deadline the thread sleeps on, so the thread has to
		// look again.
		if (q.idle) {
			wake_locked(q.idle, 0);
		}

		if (!q.started) {
			// Set under the lock, so just one caller creates the thread.
			q.started = true;
			start = true;
		}
	}

	if (start) {
		create_service_thread(q.name, q.priority, queue_thread, &q, true);
	}

	return 0;
}

int kav_work_cancel(int qid, struct kav_work_s *work)
{
	if ((qid != KAV_HPWORK && qid != KAV_LPWORK) || work == nullptr) {
		return -EINVAL;
	}

	kav::host::BigLockGuard lk(big_lock());

	// An item leaves the list before its worker runs, so cancelling from then on gives -ENOENT and
	// does not wait for the worker.
	if (!work->queued) {
		return -ENOENT;
	}

	unlink_locked(g_queues[qid], work);
	return 0;
}

bool kav_work_available(const struct kav_work_s *work)
{
	kav::host::BigLockGuard lk(big_lock());
	return work && work->queued;
}

} // extern "C"
