/*
 * Binds a peer to a serial port and calls period_locked once per interval from a host event that
 * re-arms itself. The _running flag, set and cleared under the big lock, lets stop run twice and
 * keeps a late callback from re-arming.
 */
#include <kav_devices/periodic_serial_peer.h>

namespace kav::devices
{

PeriodicSerialPeer::PeriodicSerialPeer(const char *path, uint64_t interval_us) : _path(path), _interval_us(interval_us)
{
	_event.callback = on_period;
	_event.arg = this;
}

PeriodicSerialPeer::~PeriodicSerialPeer()
{
	stop();
}

int PeriodicSerialPeer::start()
{
	const int ret = kav::chip::serial_bind_peer(_path.c_str(), this);

	if (ret < 0) {
		return ret;
	}

	kav::host::BigLockGuard lk(kav::host::big_lock());
	_running = true;
	kav::host::event_schedule_locked(&_event, kav::host::now() + _interval_us);
	return 0;
}

void PeriodicSerialPeer::stop()
{
	{
		kav::host::BigLockGuard lk(kav::host::big_lock());

		if (!_running) {
			return;
		}

		_running = false;
		kav::host::event_cancel_locked(&_event);
	}

	// Unbound after the lock's scope ends, and only by the caller that cleared _running.
	kav::chip::serial_unbind(_path.c_str());
}

void PeriodicSerialPeer::on_period(void *arg)
{
	PeriodicSerialPeer *self = static_cast<PeriodicSerialPeer *>(arg);

	if (!self->_running) {
		return;
	}

	kav::host::event_schedule_locked(&self->_event, kav::host::now() + self->_interval_us);
	self->period_locked();
}

} // namespace kav::devices
