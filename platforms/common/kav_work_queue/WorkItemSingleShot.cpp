#include <kav_platform_common/kav_work_queue/WorkItemSingleShot.hpp>

namespace kav
{

WorkItemSingleShot::WorkItemSingleShot(const wq_config_t &config, worker_method method, void *argument)
	: WorkItem("<single_shot>", config), _argument(argument), _method(method)
{
	kav_sem_init(&_sem, 0, 0);
	kav_sem_setprotocol(&_sem, KAV_SEM_PRIO_NONE);
}

WorkItemSingleShot::WorkItemSingleShot(const WorkItem &work_item, worker_method method, void *argument)
	: WorkItem("<single_shot>", work_item), _argument(argument), _method(method)
{
	kav_sem_init(&_sem, 0, 0);
	kav_sem_setprotocol(&_sem, KAV_SEM_PRIO_NONE);
}

WorkItemSingleShot::~WorkItemSingleShot()
{
	kav_sem_destroy(&_sem);
}

void WorkItemSingleShot::wait()
{
	while (kav_sem_wait(&_sem) != 0) {}
}

void WorkItemSingleShot::Run()
{
	_method(_argument);
	kav_sem_post(&_sem);
}

} // namespace kav
