#pragma once
// A subscription that reports an update at most once per interval, on a fixed grid of update times.

#include <drivers/drv_hrt.h>
#include <vidi/Subscription.hpp>

#include <stdint.h>

namespace vIDI
{

class SubscriptionInterval
{
public:
	SubscriptionInterval() = default;
	SubscriptionInterval(ORB_ID id, uint32_t interval_us = 0, uint8_t instance = 0) :
		_subscription(id, instance), _interval_us(interval_us) {}
	SubscriptionInterval(const orb_metadata *meta, uint32_t interval_us = 0, uint8_t instance = 0) :
		_subscription(meta, instance), _interval_us(interval_us) {}

	SubscriptionInterval(const SubscriptionInterval &) = delete;
	SubscriptionInterval &operator=(const SubscriptionInterval &) = delete;

	bool subscribe() { return _subscription.subscribe(); }
	void unsubscribe() { _subscription.unsubscribe(); }
	bool advertised() { return _subscription.advertised(); }
	bool valid() const { return _subscription.valid(); }

	// True when there is an unread record and at least the interval passed since the last update.
	[[gnu::always_inline]] bool updated()
	{
		// the record first: without one the time is not read
		if (!_subscription.updated()) {
			return false;
		}

		return _interval_us == 0 || interval_passed();
	}

	[[gnu::always_inline]] bool update(void *dst) { return updated() && copy(dst); }

	// Copies the next unread record (or the newest again) and moves the update time on its grid.
	bool copy(void *dst);

	bool ChangeInstance(uint8_t instance) { return _subscription.ChangeInstance(instance); }

	uint8_t get_instance() const { return _subscription.get_instance(); }
	ORB_ID get_topic() const { return _subscription.get_topic(); }
	uint32_t get_last_generation() const { return _subscription.get_last_generation(); }
	hrt_abstime last_update() const { return _last_update; }

	uint32_t get_interval_us() const { return _interval_us; }
	void set_interval_us(uint32_t interval);
	void set_interval_ms(uint32_t interval) { set_interval_us(interval * 1000u); }

	// At least the interval passed since the last update (the time read, out of line).
	bool interval_passed() const;

	// The update time after a copy at now: keeps the phase of the grid unless the reader fell more
	// than an interval behind.
	static hrt_abstime next_update_time(hrt_abstime last_update, uint32_t interval_us, hrt_abstime now);

protected:
	friend class DeviceNode;

	// The update time after a copy now; called by the node with interrupts masked.
	void note_copy();

	Subscription _subscription;
	hrt_abstime _last_update{0};
	uint32_t _interval_us{0};
};

} // namespace vIDI
