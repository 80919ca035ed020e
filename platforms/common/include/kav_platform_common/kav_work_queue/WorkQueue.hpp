#pragma once
// One work-queue thread: runs its attached items' Run() one after the other in scheduling order.

#include <containers/BlockingList.hpp>
#include <containers/IntrusiveQueue.hpp>
#include <containers/IntrusiveSortedList.hpp>
#include <kav_os/irq.h>
#include <kav_os/sem.h>
#include <kav_platform_common/atomic.h>

#include "WorkQueueManager.hpp"

namespace kav
{

class WorkItem;

class WorkQueue : public IntrusiveSortedListNode<WorkQueue *>
{
public:
	explicit WorkQueue(const wq_config_t &wq_config);
	WorkQueue() = delete;
	~WorkQueue();

	WorkQueue(const WorkQueue &) = delete;
	WorkQueue &operator=(const WorkQueue &) = delete;

	const wq_config_t &get_config() const { return _config; }

	bool Attach(WorkItem *item);
	void Detach(WorkItem *item);

	void Add(WorkItem *item);
	void Remove(WorkItem *item);
	// Waits until the item's Run() that another task preempted has returned (none when called from
	// the queue's own thread: an item that removes itself from its Run).
	void WaitUntilNotRunning(WorkItem *item);

	// The queue loop; returns when the queue should exit.
	void Run();

	void request_stop() { _should_exit.store(true); }

	// True once the last item has left: the thread is ending and refuses new items.
	bool exiting() const { return _should_exit.load(); }

	void print_status(bool last = false);

	// Manager list order: descending relative priority.
	bool operator<=(const WorkQueue &rhs) const { return _config.relative_priority >= rhs._config.relative_priority; }

	size_t item_count() { return _work_items.size(); }

private:
	bool should_exit() const { return _should_exit.load(); }
	void signal_worker_thread();

	void work_lock() { _flags = kav_enter_critical_section(); }
	void work_unlock() { kav_leave_critical_section(_flags); }

	irqstate_t _flags{0};
	IntrusiveQueue<WorkItem *> _q;
	kav_sem_t _process_lock;
	kav_sem_t _exit_lock;
	kav_sem_t _run_done;              // posted after an item's Run() for each task waiting on it
	WorkItem *_running{nullptr};
	int _run_waiters{0};
	int _thread_pid{-1};
	const wq_config_t &_config;
	BlockingList<WorkItem *> _work_items;
	kav::atomic_bool _should_exit{false};
};

} // namespace kav
