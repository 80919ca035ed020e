#pragma once
// Runs one function on a given queue's thread; the caller schedules it and waits until it has run.

#include <kav_os/sem.h>

#include "WorkItem.hpp"

namespace kav
{

class WorkItemSingleShot : public WorkItem
{
public:
	using worker_method = void (*)(void *arg);

	WorkItemSingleShot(const wq_config_t &config, worker_method method, void *argument);
	WorkItemSingleShot(const WorkItem &work_item, worker_method method, void *argument);
	~WorkItemSingleShot() override;

	WorkItemSingleShot() = delete;
	WorkItemSingleShot(const WorkItemSingleShot &) = delete;
	WorkItemSingleShot &operator=(const WorkItemSingleShot &) = delete;

	// Blocks until Run() has executed.
	void wait();

protected:
	void Run() override;

private:
	void *_argument;
	worker_method _method;
	kav_sem_t _sem;
};

} // namespace kav
