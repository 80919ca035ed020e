#pragma once
// A unit of work attached to a named queue; Run() executes on that queue's thread.

#include <containers/IntrusiveQueue.hpp>
#include <containers/IntrusiveSortedList.hpp>
#include <drivers/drv_hrt.h>

#include <string.h>

#include "WorkQueue.hpp"
#include "WorkQueueManager.hpp"

namespace kav
{

class WorkItem : public IntrusiveSortedListNode<WorkItem *>, public IntrusiveQueueItem<WorkItem *>
{
public:
	WorkItem() = delete;
	WorkItem(const WorkItem &) = delete;
	WorkItem &operator=(const WorkItem &) = delete;

	// Queues the item to run on its queue's thread; safe from interrupts and callbacks.
	inline void ScheduleNow()
	{
		if (_wq != nullptr) {
			_wq->Add(this);
		}
	}

	virtual void print_run_status();

	// Moves the item to another queue; false when that queue is not available.
	bool Init(const wq_config_t &config);
	void Deinit();

	const char *ItemName() const { return _item_name; }

	// Item-list order: by name.
	bool operator<=(const WorkItem &rhs) const { return strcmp(ItemName(), rhs.ItemName()) <= 0; }

	bool attached() const { return _wq != nullptr; }

protected:
	WorkItem(const char *name, const wq_config_t &config);
	WorkItem(const char *name, const WorkItem &work_item);
	virtual ~WorkItem();

	void ScheduleClear();

	float elapsed_time() const;
	float average_rate() const;
	float average_interval() const;

	hrt_abstime _time_first_run{0};
	const char *_item_name;
	uint32_t _run_count{0};

private:
	friend class WorkQueue;

	void RunPreamble()
	{
		if (_run_count == 0) {
			_time_first_run = hrt_absolute_time();
			_run_count = 1;

		} else {
			_run_count++;
		}
	}

	virtual void Run() = 0;

	WorkQueue *_wq{nullptr};
};

} // namespace kav
