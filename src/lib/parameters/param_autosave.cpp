/*
 * Collects parameter changes into delayed saves on a work queue. request() schedules Run(), which
 * tries to save without waiting for a busy file; a failed attempt goes back through request(), so
 * retries obey the same rate limit. The free functions forward to one instance and have no effect
 * until param_autosave_init() has created it. _scheduled and _disabled are changed inside critical
 * sections, because requests can come from any thread.
 */
#include "param_autosave.h"
#include "param_internal.h"
#include "param_hooks.h"

#include <kav_os/irq.h>
#include <kav_platform_common/log.h>

#include <new>

namespace
{
ParamAutosave *autosave_instance = nullptr;
} // namespace

ParamAutosave::ParamAutosave() :
	ScheduledWorkItem("parameters", kav::wq_configurations::lp_default)
{
}

void ParamAutosave::request()
{
	const irqstate_t flags = kav_enter_critical_section();

	if (_scheduled.load() || _disabled) {
		kav_leave_critical_section(flags);
		return;
	}

	hrt_abstime delay = kDelayUs;
	const hrt_abstime now = hrt_absolute_time();

	if (_last_timestamp > now) {
		delay = kRateLimitUs;

	} else if (now - _last_timestamp < kRateLimitUs - kDelayUs) {
		// A change 0.5 s after the last attempt waits 2.0 - 0.5 = 1.5 s. From 1.7 s on, the plain
		// 300 ms delay already ends past the 2 s limit.
		delay = kRateLimitUs - (now - _last_timestamp);
	}

	_scheduled.store(true);
	ScheduleDelayed(static_cast<uint32_t>(delay));
	kav_leave_critical_section(flags);
}

void ParamAutosave::enable(bool enable)
{
	const irqstate_t flags = kav_enter_critical_section();
	_disabled = !enable;

	if (!enable && _scheduled.load()) {
		_scheduled.store(false);
		ScheduleClear();
	}

	kav_leave_critical_section(flags);
}

int ParamAutosave::flush()
{
	const irqstate_t flags = kav_enter_critical_section();
	const bool disabled = _disabled;

	if (_scheduled.load()) {
		// Cancelled first, so that the queued Run() does not write the file a second time.
		_scheduled.store(false);
		ScheduleClear();
	}

	kav_leave_critical_section(flags);

	// A save in progress leaves the unsaved flags set until it is verified.
	if (disabled || !param_any_unsaved() || param_get_default_file() == nullptr) {
		return 0;
	}

	return param_save_default(true);
}

void ParamAutosave::Run()
{
	// Without a file back-end, wait until disarmed.
	if (param_get_default_file() == nullptr && param_hooks::vehicle_armed()) {
		// _scheduled stays true while waiting, so requests made in the meantime add no second
		// schedule.
		ScheduleDelayed(kArmedRetryUs);
		return;
	}

	const irqstate_t flags = kav_enter_critical_section();
	_last_timestamp = hrt_absolute_time();
	// Cleared before the save, so a change made while the file is being written can schedule
	// another one.
	_scheduled.store(false);
	const bool disabled = _disabled;
	kav_leave_critical_section(flags);

	if (disabled) {
		return;
	}

	const int result = param_save_default(false);

	if (result == 0) {
		_retry_count = 0;
		return;
	}

	// Counts 0, 1 and 2 pass, which gives three retries; the fourth failure in a row is reported
	// as final and resets the count.
	if (_retry_count <= kMaxRetries) {
		_retry_count++;
		KAV_INFO("param auto save unavailable (%i), retrying..", result);
		request();

	} else {
		KAV_ERR("param auto save failed (%i)", result);
		_retry_count = 0;
	}
}

void param_autosave_init()
{
	if (autosave_instance == nullptr) {
		autosave_instance = new (std::nothrow) ParamAutosave();
	}
}

void param_autosave_request()
{
	if (autosave_instance != nullptr) {
		autosave_instance->request();
	}
}

int param_flush_autosave()
{
	return autosave_instance != nullptr ? autosave_instance->flush() : 0;
}

void param_control_autosave(bool enable)
{
	if (autosave_instance != nullptr) {
		autosave_instance->enable(enable);
	}
}

void param_autosave_print_status()
{
	if (autosave_instance == nullptr) {
		return;
	}

	KAV_INFO("auto save: %s", autosave_instance->enabled() ? "on" : "off");
	const hrt_abstime last = autosave_instance->last_save();

	if (last > 0) {
		const hrt_abstime now = hrt_absolute_time();
		const double ago = now > last ? static_cast<double>(now - last) * 1e-6 : 0.0;
		KAV_INFO("last auto save: %.3f seconds ago", ago);
	}
}
