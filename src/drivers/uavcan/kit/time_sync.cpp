// Global time synchronisation (see time_sync.h).

#include "time_sync.h"

#include "data_types.h"

#include <errno.h>

namespace uavcan
{

int GlobalTimeSyncMaster::init(uint8_t priority)
{
	// Without an id the broadcasts could not be told from others' in onLoopback(), which compares
	// the source.
	if (_node.getNodeId() == 0) {
		return -EINVAL;
	}

	_priority = priority;
	_node.setLoopbackHandler([](const CanFrame & frame, uint64_t utc_usec, void *ctx) {
		static_cast<GlobalTimeSyncMaster *>(ctx)->onLoopback(frame, utc_usec);
	}, this);
	_initialized = true;
	return 0;
}

int GlobalTimeSyncMaster::publish()
{
	if (!_initialized) {
		return -EINVAL;
	}

	const uint64_t now = _node.getMonotonic().usec;

	if (_last_publish_mono != 0 && now < _last_publish_mono + MinPeriodUsec) {
		return 1;
	}

	_last_publish_mono = now;
	GlobalTimeSync m;
	// Zero tells slaves there is no usable time: either no loopback was seen yet or the last one
	// is 1.1 s old or more.
	m.previous_transmission_timestamp_usec = (_prev_tx_utc != 0 && now < _prev_tx_mono + MaxPreviousAgeUsec) ? _prev_tx_utc : 0;
	uint8_t buf[7];
	const int n = encode(m, buf, sizeof(buf));

	if (n < 0) {
		return n;
	}

	// Set before the broadcast, so a loopback copy arriving at any point after it is accepted.
	// Later copies of the same publication find it cleared.
	_pending = true;
	const int ret = _node.broadcast(dt::GlobalTimeSync, _priority, buf, size_t(n), 0xff, 100000, CanIOFlagLoopback);
	return ret < 0 ? ret : 0;
}

void GlobalTimeSyncMaster::onLoopback(const CanFrame &frame, uint64_t utc_usec)
{
	TransferHeader h;

	if (!parseCanId(frame, h) || h.kind != TransferKind::Message || h.data_type_id != dt::GlobalTimeSync
	    || h.source != _node.getNodeId()) {
		return;
	}

	// the first interface's copy times the publication
	if (_pending) {
		_prev_tx_utc = utc_usec;
		_prev_tx_mono = _node.getMonotonic().usec;
		_pending = false;
	}
}

int GlobalTimeSyncSlave::start()
{
	return _node.subscribe(TransferKind::Message, dt::GlobalTimeSync, onMessage, this);
}

bool GlobalTimeSyncSlave::isActive() const
{
	return _master_id != 0 && _node.getMonotonic().usec < _last_rx_mono + MasterTimeoutUsec;
}

void GlobalTimeSyncSlave::onMessage(const ReceivedTransfer &r, void *ctx)
{
	GlobalTimeSyncSlave *self = static_cast<GlobalTimeSyncSlave *>(ctx);
	GlobalTimeSync m;
	const uint8_t src = r.transfer.header.source;

	if (decode(r.transfer.payload, r.transfer.len, m) != 0 || src == 0) {
		return;
	}

	// Taken before the fields below change, since isActive() depends on them.
	const bool active = self->isActive();

	// A lower id takes over at once, a higher one only after the followed master has been silent
	// for the timeout.
	if (active && src > self->_master_id) {
		return;   // a master of higher id than the one followed
	}

	// The message must directly follow the last one, with ids wrapping from 31 to 0. After a gap
	// the master's time would belong to a different message than _last_rx_utc.
	const bool same = active && src == self->_master_id
			  && r.transfer.header.transfer_id == ((self->_last_tid + 1) & TailTransferIdMask);

	if (same && m.previous_transmission_timestamp_usec != 0 && !self->_suppressed) {
		// Both times belong to the previous message: sent at 5000200 by the master's clock and
		// received at 5000000 by ours gives +200.
		const int64_t adj = int64_t(m.previous_transmission_timestamp_usec) - int64_t(self->_last_rx_utc);
		self->_node.clock().adjustUtc(UtcDuration{adj});
		self->_adjustments++;
	}

	// Recorded even when nothing was adjusted, so the next message has one to be compared with.
	self->_master_id = src;
	self->_last_tid = r.transfer.header.transfer_id;
	self->_last_rx_utc = r.utc_usec;
	self->_last_rx_mono = r.transfer.ts_usec;
}

} // namespace uavcan
