#include <kav_platform_common/kav_work_queue/WorkItem.hpp>
#include <kav_platform_common/kav_work_queue/WorkQueue.hpp>

#include <kav_os/pthread.h>
#include <kav_os/task.h>
#include <kav_platform_common/log.h>

namespace kav
{

WorkQueue::WorkQueue(const wq_config_t &config) : _config(config)
{
	kav_pthread_setname(_config.name);
	kav_sem_init(&_process_lock, 0, 0);
	kav_sem_setprotocol(&_process_lock, KAV_SEM_PRIO_NONE);
	kav_sem_init(&_exit_lock, 0, 1);
	kav_sem_setprotocol(&_exit_lock, KAV_SEM_PRIO_NONE);
	kav_sem_init(&_run_done, 0, 0);
	kav_sem_setprotocol(&_run_done, KAV_SEM_PRIO_NONE);
}

WorkQueue::~WorkQueue()
{
	work_lock();

	// A detach may still be signalling us.
	while (kav_sem_wait(&_exit_lock) != 0) {}

	kav_sem_destroy(&_exit_lock);
	kav_sem_destroy(&_process_lock);
	kav_sem_destroy(&_run_done);
	work_unlock();
}

bool WorkQueue::Attach(WorkItem *item)
{
	work_lock();
	LockGuard lg{_work_items.mutex()};

	if (!should_exit()) {
		_work_items.IntrusiveSortedList<WorkItem *>::add(item);
		work_unlock();
		return true;
	}

	work_unlock();
	return false;
}

void WorkQueue::Detach(WorkItem *item)
{
	bool exiting = false;
	{
		LockGuard lg{_work_items.mutex()};
		_work_items.IntrusiveSortedList<WorkItem *>::remove(item);
		exiting = _work_items.IntrusiveSortedList<WorkItem *>::empty();

		if (exiting) {
			// The last item left: take the exit lock before the thread may see the flag.
			while (kav_sem_wait(&_exit_lock) != 0) {}

			_should_exit.store(true);
		}
	}

	if (exiting) {
		signal_worker_thread();
		kav_sem_post(&_exit_lock);
	}
}

void WorkQueue::Add(WorkItem *item)
{
	work_lock();
	// While the thread runs an item or items wait, it looks at the queue again before it waits: no signal.
	const bool idle = _q.empty() && _running == nullptr;
	_q.push(item);
	work_unlock();

	if (idle) {
		signal_worker_thread();
	}
}

void WorkQueue::Remove(WorkItem *item)
{
	work_lock();
	_q.remove(item);
	work_unlock();
}

void WorkQueue::WaitUntilNotRunning(WorkItem *item)
{
	work_lock();

	while (_running == item && kav_getpid() != _thread_pid) {
		_run_waiters++;
		work_unlock();

		while (kav_sem_wait(&_run_done) != 0) {}

		work_lock();
	}

	work_unlock();
}

void WorkQueue::signal_worker_thread()
{
	// post only when the count is <= 0, so it never counts above 1
	kav_sem_post_if_not_pending(&_process_lock);
}

void WorkQueue::Run()
{
	_thread_pid = kav_getpid();

	while (!should_exit()) {
		while (kav_sem_wait(&_process_lock) != 0) {}

		work_lock();

		while (!_q.empty()) {
			WorkItem *work = _q.pop();
			_running = work;
			work_unlock();
			work->RunPreamble();
			work->Run();
			work_lock();
			_running = nullptr;

			for (; _run_waiters > 0; _run_waiters--) {
				kav_sem_post(&_run_done);
			}
		}

		work_unlock();
	}
}

void WorkQueue::print_status(bool last)
{
	const size_t num_items = _work_items.size();
	KAV_INFO_RAW("%-16s\n", get_config().name);
	unsigned i = 0;
	LockGuard lg{_work_items.mutex()};

	for (WorkItem *item : static_cast<IntrusiveSortedList<WorkItem *> &>(_work_items)) {
		i++;

		if (last) {
			KAV_INFO_RAW("    ");

		} else {
			KAV_INFO_RAW("|   ");
		}

		if (i < num_items) {
			KAV_INFO_RAW("|__%2d) ", i);

		} else {
			KAV_INFO_RAW("\\__%2d) ", i);
		}

		item->print_run_status();
	}
}

} // namespace kav
