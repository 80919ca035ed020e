#pragma once
// A subscription a thread can wait on: a publication signals its condition variable.

#include <kav_os/pthread.h>
#include <kav_os/time.h>
#include <vidi/SubscriptionCallback.hpp>

#include <errno.h>
#include <stdint.h>

namespace vIDI
{

template<typename T>
class SubscriptionBlocking : public SubscriptionCallback
{
public:
	SubscriptionBlocking(const orb_metadata *meta, uint32_t interval_us = 0, uint8_t instance = 0) :
		SubscriptionCallback(meta, interval_us, instance)
	{
		kav_mutex_init(&_mutex, 0);
		kav_cond_init(&_cv, KAV_CLOCK_REALTIME);
	}

	~SubscriptionBlocking() override
	{
		detach();
		kav_cond_destroy(&_cv);
		kav_mutex_destroy(&_mutex);
	}

	void call() override
	{
		if (_interval_us != 0 && hrt_elapsed_time(&_last_update) < _interval_us) {
			return;
		}

		kav_cond_signal(&_cv);
	}

	// Waits up to timeout_us for an update; false on time-out.
	bool updatedBlocking(uint32_t timeout_us = 0)
	{
		if (!registered()) {
			registerCallback();
		}

		if (updated()) {
			return true;
		}

		kav_mutex_lock(&_mutex);
		timespec deadline{};
		kav_clock_gettime(KAV_CLOCK_REALTIME, &deadline);
		const uint64_t nsec = uint64_t(deadline.tv_nsec) + uint64_t(timeout_us) * 1000u;
		deadline.tv_sec += time_t(nsec / 1000000000u);
		deadline.tv_nsec = long(nsec % 1000000000u);

		bool result = updated();

		while (!result) {
			const int ret = kav_cond_timedwait(&_cv, &_mutex, &deadline);
			result = updated();

			if (ret != 0) {
				break;
			}
		}

		kav_mutex_unlock(&_mutex);
		return result;
	}

	// Waits up to timeout_us for an update and copies it; false on time-out.
	bool updateBlocking(T &data, uint32_t timeout_us = 0)
	{
		return updatedBlocking(timeout_us) && copy(&data);
	}

private:
	kav_mutex_t _mutex;
	kav_cond_t _cv;
};

} // namespace vIDI
