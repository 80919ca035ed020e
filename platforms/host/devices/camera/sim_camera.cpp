/*
 * Simulates a camera that takes exposures on a trigger edge or at a fixed interval and shows each
 * on a strobe pin. A shot goes from pending to exposing to idle, and one event, _event, times both
 * steps. A separate event produces bursts of strobe edges that are not exposures. The callbacks
 * and the public methods share this state under the big lock.
 */
#include <kav_devices/sim_camera.h>

#include <kav_chip/gpio_model.h>
#include <kav_chip/timer_model.h>

namespace kav::devices
{

SimCamera::SimCamera(const Config &config) : _config(config)
{
	_event.callback = on_event;
	_event.arg = this;
	_interval.callback = on_interval;
	_interval.arg = this;
	_burst.arg = this;
	_burst.callback = [](void *arg) {
		SimCamera *c = static_cast<SimCamera *>(arg);

		// Each run toggles the pin once and schedules the next; the run that finds the count at 0
		// ends the chain. A burst of 3 therefore gives three edges.
		if (c->_burst_left-- > 0) {
			c->_burst_level = !c->_burst_level;
			kav::chip::gpio_drive_locked(c->_config.strobe_pin, c->_burst_level);
			kav::chip::timer_pin_edge_locked(c->_config.strobe_pin, c->_burst_level);
			kav::host::event_schedule_locked(&c->_burst, kav::host::now() + c->_burst_spacing_us);
		}
	};

	if (_config.trigger_pin != 0) {
		kav::chip::gpio_watch(_config.trigger_pin, on_trigger, this);
	}

	kav::host::BigLockGuard lk(kav::host::big_lock());

	if (_config.strobe_pin != 0) {
		strobe_locked(false);
	}

	if (_config.interval_us != 0) {
		kav::host::event_schedule_locked(&_interval, kav::host::now() + _config.interval_us);
	}
}

SimCamera::~SimCamera()
{
	// The watch goes first: a trigger after the cancels below could schedule _event again for an
	// object being destroyed.
	if (_config.trigger_pin != 0) {
		kav::chip::gpio_unwatch(_config.trigger_pin, on_trigger, this);
	}

	kav::host::BigLockGuard lk(kav::host::big_lock());
	kav::host::event_cancel_locked(&_event);
	kav::host::event_cancel_locked(&_interval);
	kav::host::event_cancel_locked(&_burst);
}

void SimCamera::set_no_strobe(bool no_strobe)
{
	kav::host::BigLockGuard lk(kav::host::big_lock());
	_no_strobe = no_strobe;
}

void SimCamera::burst(int edges, uint32_t spacing_us)
{
	kav::host::BigLockGuard lk(kav::host::big_lock());
	_burst_left = edges;
	_burst_spacing_us = spacing_us;
	// Starts at the inactive level, so the first toggle is an edge to the active one.
	_burst_level = !_config.strobe_active_high;
	kav::host::event_schedule_locked(&_burst, kav::host::now());
}

std::vector<SimCamera::Exposure> SimCamera::exposures() const
{
	kav::host::BigLockGuard lk(kav::host::big_lock());
	return _exposures;
}

void SimCamera::strobe_locked(bool active)
{
	// With _no_strobe set, only the active edge is held back; the return to the inactive level is
	// still driven, so an exposure under way can end normally.
	if (_config.strobe_pin == 0 || (_no_strobe && active)) {
		return;
	}

	// Equality handles both polarities: for an active-low strobe, active gives low and inactive
	// gives high.
	const bool level = active == _config.strobe_active_high;
	kav::chip::gpio_drive_locked(_config.strobe_pin, level);
	kav::chip::timer_pin_edge_locked(_config.strobe_pin, level);
}

void SimCamera::on_trigger(void *arg, uint32_t, bool level)
{
	SimCamera *c = static_cast<SimCamera *>(arg);

	// a shot is taken at the active edge; one that comes while exposing is ignored
	if (level == c->_config.trigger_active_high && !c->_exposing && !c->_pending) {
		c->_pending = true;
		kav::host::event_schedule_locked(&c->_event, kav::host::now() + c->_config.delay_us);
	}
}

void SimCamera::on_interval(void *arg)
{
	SimCamera *c = static_cast<SimCamera *>(arg);

	if (!c->_exposing && !c->_pending) {
		// Marked pending so that event_locked() opens the exposure at once, without the trigger's
		// delay.
		c->_pending = true;
		c->event_locked();
	}

	// Rescheduled even when the shot was skipped, or the interval would stop at the first overlap.
	kav::host::event_schedule_locked(&c->_interval, kav::host::now() + c->_config.interval_us);
}

void SimCamera::on_event(void *arg)
{
	static_cast<SimCamera *>(arg)->event_locked();
}

void SimCamera::event_locked()
{
	const uint64_t now = kav::host::now();

	if (_pending) {
		_pending = false;
		_exposing = true;
		// An end of 0 marks an exposure still open; exposures() can return such an entry.
		_exposures.push_back({now, 0});
		strobe_locked(true);
		kav::host::event_schedule_locked(&_event, now + _config.exposure_us);
		return;
	}

	if (_exposing) {
		_exposing = false;
		_exposures.back().end_us = now;
		strobe_locked(false);

		if (_config.on_exposure != nullptr) {
			_config.on_exposure(_config.on_exposure_arg, _exposures.back());
		}
	}
}

} // namespace kav::devices
