#include <kav_platform_common/kav_work_queue/ScheduledWorkItem.hpp>

#include <kav_platform_common/log.h>

namespace kav
{

ScheduledWorkItem::~ScheduledWorkItem()
{
	if (_call.arg != nullptr) {
		ScheduleClear();
	}
}

void ScheduledWorkItem::schedule_trampoline(void *arg)
{
	ScheduledWorkItem *dev = static_cast<ScheduledWorkItem *>(arg);
	dev->ScheduleNow();
}

void ScheduledWorkItem::ScheduleDelayed(uint32_t delay_us)
{
	hrt_call_after(&_call, delay_us, schedule_trampoline, this);
}

void ScheduledWorkItem::ScheduleOnInterval(uint32_t interval_us, uint32_t delay_us)
{
	hrt_call_every(&_call, delay_us, interval_us, schedule_trampoline, this);
}

void ScheduledWorkItem::ScheduleAt(hrt_abstime time_us)
{
	hrt_call_at(&_call, time_us, schedule_trampoline, this);
}

void ScheduledWorkItem::ScheduleClear()
{
	hrt_cancel(&_call);
	WorkItem::ScheduleClear();
}

void ScheduledWorkItem::print_run_status()
{
	if (_call.period > 0) {
		KAV_INFO_RAW("%-29s %8.1f Hz %12.0f us (%lld us)\n", _item_name, double(average_rate()),
			     double(average_interval()), (long long)_call.period);

	} else {
		WorkItem::print_run_status();
	}
}

} // namespace kav
