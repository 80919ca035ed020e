#include <vidi/SubscriptionInterval.hpp>

#include <kav_os/irq.h>

namespace vIDI
{

hrt_abstime SubscriptionInterval::next_update_time(hrt_abstime last_update, uint32_t interval_us, hrt_abstime now)
{
	if (now <= interval_us) {
		return now;   // the first interval after boot
	}

	const hrt_abstime on_grid = last_update + interval_us;
	const hrt_abstime earliest = now - interval_us;
	const hrt_abstime next = on_grid > earliest ? on_grid : earliest;
	return next < now ? next : now;
}

bool SubscriptionInterval::interval_passed() const
{
	return hrt_elapsed_time(&_last_update) >= _interval_us;
}

bool SubscriptionInterval::copy(void *dst)
{
	// the node notes the copy's time in the masked section of the copy: publications read the update
	// time with interrupts masked (callbacks, poll waiters)
	return _subscription.copy(dst, this);
}

void SubscriptionInterval::note_copy()
{
	_last_update = next_update_time(_last_update, _interval_us, hrt_absolute_time());
}

void SubscriptionInterval::set_interval_us(uint32_t interval)
{
	const irqstate_t flags = kav_enter_critical_section();
	_interval_us = interval;
	kav_leave_critical_section(flags);
}

} // namespace vIDI
