/*
 * Binds a peer to a serial port, gathers the bytes sent to it and runs on_time_locked when its
 * event fires. The event is not re-armed here: after the first firing, each further one needs a
 * schedule_locked call.
 */
#include <kav_devices/scheduled_peer.h>

namespace kav::devices
{

ScheduledPeer::ScheduledPeer(const char *path, uint64_t first_us) : _path(path), _first_us(first_us)
{
	_event.callback = on_event;
	_event.arg = this;
}

ScheduledPeer::~ScheduledPeer()
{
	stop();
}

int ScheduledPeer::start()
{
	const int ret = kav::chip::serial_bind_peer(_path.c_str(), this);

	if (ret < 0) {
		return ret;
	}

	kav::host::BigLockGuard lk(kav::host::big_lock());
	_running = true;
	kav::host::event_schedule_locked(&_event, kav::host::now() + _first_us);
	return 0;
}

void ScheduledPeer::stop()
{
	{
		kav::host::BigLockGuard lk(kav::host::big_lock());

		if (!_running) {
			return;
		}

		_running = false;
		kav::host::event_cancel_locked(&_event);
	}

	kav::chip::serial_unbind(_path.c_str());
}

void ScheduledPeer::on_tx(const uint8_t *data, size_t len)
{
	record_locked(data, len);
}

void ScheduledPeer::record_locked(const uint8_t *data, size_t len)
{
	_received.insert(_received.end(), data, data + len);
}

// Returns a copy made under the lock, so the caller can read it while on_tx goes on appending.
std::vector<uint8_t> ScheduledPeer::received() const
{
	kav::host::BigLockGuard lk(kav::host::big_lock());
	return _received;
}

// Ignored unless running, so a late call cannot re-arm an event that stop has cancelled.
void ScheduledPeer::schedule_locked(uint64_t delay_us)
{
	if (_running) {
		kav::host::event_schedule_locked(&_event, kav::host::now() + delay_us);
	}
}

void ScheduledPeer::on_event(void *arg)
{
	ScheduledPeer *p = static_cast<ScheduledPeer *>(arg);

	if (p->_running) {
		p->on_time_locked();
	}
}

} // namespace kav::devices
