/*
 * Generates a PWM signal on a pin from one event that alternates rising and falling edges. New
 * settings come through set() or the world's listener, and set_locked() stores them for the next
 * edge. A pulse already high keeps its width before a change or a stop takes effect.
 */
#include <kav_devices/sim_pwm_source.h>

#include <kav_chip/timer_model.h>
#include <world/world.h>

namespace kav::devices
{

SimPwmSource::SimPwmSource(uint32_t pin) : _pin(pin)
{
	_event.callback = on_edge;
	_event.arg = this;
}

SimPwmSource::~SimPwmSource()
{
	// The listener and the event both hold a pointer to this object, so both must go before it
	// does.
	kav::world::World::instance().set_pwm_listener(nullptr, nullptr);
	kav::host::BigLockGuard lk(kav::host::big_lock());
	kav::host::event_cancel_locked(&_event);
}

int SimPwmSource::attach()
{
	kav::world::World::instance().set_pwm_listener([](void *ctx, uint32_t width_us, uint32_t period_us) {
		static_cast<SimPwmSource *>(ctx)->set_locked(width_us, period_us);
	}, this);
	return 0;
}

void SimPwmSource::set(uint32_t width_us, uint32_t period_us)
{
	kav::host::BigLockGuard lk(kav::host::big_lock());
	set_locked(width_us, period_us);
}

void SimPwmSource::set_locked(uint32_t width_us, uint32_t period_us)
{
	const bool was_on = _period_us != 0;
	_width_us = period_us != 0 ? width_us : 0;
	// A stored period of 0 means off; a width that fills the period counts as off too.
	_period_us = width_us < period_us ? period_us : 0;

	if (_high) {
		return;   // the falling edge is due; the new signal follows it
	}

	if (_period_us == 0) {
		kav::host::event_cancel_locked(&_event);

	} else if (!was_on) {
		kav::host::event_schedule_locked(&_event, kav::host::now());
	}
}

void SimPwmSource::on_edge(void *arg)
{
	static_cast<SimPwmSource *>(arg)->edge_locked();
}

void SimPwmSource::edge_locked()
{
	const uint64_t now = kav::host::now();

	if (_high) {
		_high = false;
		kav::chip::timer_pin_edge_locked(_pin, false);

		if (_period_us != 0) {
			// The period runs from rise to rise: up at 1000 with width 1500 and period 2500, it
			// falls at 2500 and rises at 3500. If a shortened period has already passed, it rises
			// at once.
			kav::host::event_schedule_locked(&_event, _rise_us + _period_us > now ? _rise_us + _period_us : now);
		}

		return;
	}

	if (_period_us == 0) {
		return;
	}

	_high = true;
	_rise_us = now;
	_rising++;
	kav::chip::timer_pin_edge_locked(_pin, true);
	kav::host::event_schedule_locked(&_event, now + _width_us);
}

} // namespace kav::devices
