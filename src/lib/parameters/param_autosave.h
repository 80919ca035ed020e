#pragma once

// Saves the parameter file shortly after a change: 300 ms after the first change of a burst, and
// never sooner than 2 s after the previous attempt.

#include <kav_platform_common/atomic.h>
#include <kav_platform_common/kav_work_queue/ScheduledWorkItem.hpp>

class ParamAutosave : public kav::ScheduledWorkItem
{
public:
	ParamAutosave();
	~ParamAutosave() override = default;

	// Schedules a save unless one is pending or autosave is disabled; safe from any thread.
	void request();
	void enable(bool enable);
	// Cancels a pending save and writes the file now, waiting for a save in progress (shutdown).
	int flush();

	bool enabled() const { return !_disabled; }
	hrt_abstime last_save() const { return _last_timestamp; }

private:
	static constexpr hrt_abstime kDelayUs = 300000;
	static constexpr hrt_abstime kRateLimitUs = 2000000;
	static constexpr hrt_abstime kArmedRetryUs = 1000000;
	static constexpr int kMaxRetries = 2;

	void Run() override;

	hrt_abstime _last_timestamp{0};
	kav::atomic_bool _scheduled{false};
	int _retry_count{0};
	bool _disabled{false};
};
