#include <kav_platform_common/kav_work_queue/WorkItem.hpp>

#include <kav_platform_common/kav_work_queue/WorkQueue.hpp>
#include <kav_platform_common/kav_work_queue/WorkQueueManager.hpp>
#include <kav_platform_common/log.h>

#include <kav_os/time.h>

#include <float.h>
#include <math.h>

namespace kav
{

WorkItem::WorkItem(const char *name, const wq_config_t &config) : _item_name(name)
{
	if (!Init(config)) {
		KAV_ERR("init failed");
	}
}

WorkItem::WorkItem(const char *name, const WorkItem &work_item) : _item_name(name)
{
	WorkQueue *wq = work_item._wq;

	if ((wq != nullptr) && wq->Attach(this)) {
		_wq = wq;
	}
}

WorkItem::~WorkItem()
{
	Deinit();
}

bool WorkItem::Init(const wq_config_t &config)
{
	if (_wq != nullptr) {
		_wq->Remove(this);
		_wq->WaitUntilNotRunning(this);
		_wq->Detach(this);
		_wq = nullptr;
	}

	// A queue whose last item just left refuses new items until its thread has ended; then a new
	// thread is created for the same configuration. Waiting for that is better than staying
	// unattached (a single-shot item would wait for ever).
	for (int attempt = 0; attempt < 3; attempt++) {
		WorkQueue *wq = WorkQueueFindOrCreate(config);

		if (wq == nullptr) {
			break;
		}

		if (wq->Attach(this)) {
			_wq = wq;
			return true;
		}

		for (int i = 0; i < 1000 && FindWorkQueueByName(config.name) == wq; i++) {
			kav_usleep(1000);
		}
	}

	KAV_ERR("%s not available", config.name);
	return false;
}

void WorkItem::Deinit()
{
	if (_wq != nullptr) {
		WorkQueue *wq_temp = _wq;
		_wq = nullptr;
		wq_temp->Remove(this);
		wq_temp->WaitUntilNotRunning(this);
		wq_temp->Detach(this);
	}
}

void WorkItem::ScheduleClear()
{
	if (_wq != nullptr) {
		_wq->Remove(this);
	}
}

float WorkItem::elapsed_time() const
{
	return float(hrt_elapsed_time(&_time_first_run)) / 1e6f;
}

float WorkItem::average_rate() const
{
	const float rate = _run_count / elapsed_time();

	if ((_run_count > 1) && isfinite(rate)) {
		return rate;
	}

	return 0.f;
}

float WorkItem::average_interval() const
{
	const float rate = average_rate();
	const float interval = 1e6f / rate;

	if ((rate > FLT_EPSILON) && isfinite(rate) && isfinite(interval)) {
		return roundf(interval);
	}

	return 0.f;
}

void WorkItem::print_run_status()
{
	KAV_INFO_RAW("%-29s %8.1f Hz %12.0f us\n", _item_name, double(average_rate()), double(average_interval()));
	_run_count = 0;
}

} // namespace kav
