// DroneCAN node (see node.h).

#include "node.h"

#include "data_types.h"

#include <errno.h>

namespace uavcan
{

// Connects the CAN driver to the handlers of messages and services. spinOnce() drives everything:
// it flushes waiting frames, feeds received ones to the reassemblers, dispatches completed
// transfers and publishes the status when due. Outgoing transfers go through send(), which splits
// them into frames and queues what the driver has no room for. The subscription table serves both
// dispatch() and lookup(), through which the reassemblers learn the signature of a type. A node id
// must be set before start() and before sending.
Node::Node(ICanDriver &driver, ISystemClock &clock) :
	_driver(driver), _clock(clock), _reassembler0(lookup, this), _reassembler1(lookup, this)
{
	_status.mode = NodeStatus::ModeInitialization;
	subscribe(TransferKind::Message, dt::NodeStatus, onNodeStatus, this);
	subscribe(TransferKind::Request, dt::GetNodeInfo, onGetNodeInfo, this);
}

int Node::subscribe(TransferKind kind, uint16_t data_type_id, Handler handler, void *ctx)
{
	const DataTypeInfo *info = findDataType(kind, data_type_id);

	if (info == nullptr || handler == nullptr) {
		return -ENOENT;
	}

	if (_num_subs >= MaxSubscriptions) {
		return -ENOSPC;
	}

	// The signature is stored with the subscription, so lookup() need not search the type table
	// for incoming transfers.
	_subs[_num_subs++] = Subscription{kind, data_type_id, info->signature, handler, ctx};
	return 0;
}

bool Node::lookup(TransferKind kind, uint16_t data_type_id, uint64_t &signature, void *ctx)
{
	const Node *self = static_cast<const Node *>(ctx);

	for (unsigned i = 0; i < self->_num_subs; i++) {
		const Subscription &s = self->_subs[i];

		if (s.kind == kind && s.id == data_type_id) {
			signature = s.signature;
			return true;
		}
	}

	return false;
}

int Node::broadcast(uint16_t data_type_id, uint8_t priority, const uint8_t *payload, size_t len, uint8_t iface_mask,
		    uint64_t tx_timeout_usec, CanIOFlags flags)
{
	const DataTypeInfo *info = findDataType(TransferKind::Message, data_type_id);

	if (info == nullptr || _node_id == 0 || _node_id > MaxNodeId) {
		_internal_failures++;
		return -EINVAL;
	}

	TransferHeader h;
	h.kind = TransferKind::Message;
	h.priority = priority;
	h.data_type_id = data_type_id;
	h.source = _node_id;
	// Types whose ids are equal in the low 10 bits share a counter. Its wrap at 256 does no harm
	// to the 5-bit transfer id on the wire, since 256 is a multiple of 32.
	h.transfer_id = _tids[data_type_id & 1023]++;
	return send(h, info->signature, payload, len, iface_mask, tx_timeout_usec, flags);
}

int Node::request(uint16_t service_id, uint8_t destination, uint8_t priority, const uint8_t *payload, size_t len)
{
	const DataTypeInfo *info = findDataType(TransferKind::Request, service_id);

	if (info == nullptr || _node_id == 0 || _node_id > MaxNodeId || destination == 0 || destination > MaxNodeId) {
		_internal_failures++;
		return -EINVAL;
	}

	TransferHeader h;
	h.kind = TransferKind::Request;
	h.priority = priority;
	h.data_type_id = service_id;
	h.source = _node_id;
	h.destination = destination;
	// One counter per destination serves all services, so requests to different services of a node
	// also get successive ids.
	h.transfer_id = _request_tids[destination]++;
	return send(h, info->signature, payload, len, 0xff, 1000000, 0);
}

int Node::send(const TransferHeader &h, uint64_t signature, const uint8_t *payload, size_t len, uint8_t iface_mask,
	       uint64_t tx_timeout_usec, CanIOFlags flags)
{
	CanFrame frames[MaxFramesPerTransfer];
	const int n = encodeTransfer(h, signature, payload, len, frames, MaxFramesPerTransfer);

	if (n < 0) {
		_internal_failures++;
		return n;
	}

	const MonotonicTime deadline{_clock.getMonotonic().usec + tx_timeout_usec};
	int ifaces = 0;

	for (uint8_t i = 0; i < _driver.getNumIfaces(); i++) {
		ICanIface *iface = _driver.getIface(i);

		if (iface == nullptr || !(iface_mask & (1u << i))) {
			continue;
		}

		int sent = 0;
		Backlog &b = _backlog[i < MaxCanIfaces ? i : 0];
		// Older frames go first; while any remain, new ones may not pass them to the driver.
		flushBacklog(i);

		for (int f = 0; f < n; f++) {
			if (b.count == 0 && iface->send(frames[f], deadline, flags) == 1) {
				sent++;

			} else if (n > 1 && b.count + (n - f) <= BacklogFrames
				   && (b.count == 0 || b.flags == flags)) {
				// the rest of a multi-frame transfer waits for room, in order
				for (; f < n; f++, sent++) {
					b.frames[(b.head + b.count++) % BacklogFrames] = frames[f];
				}

				// The backlog has a single deadline and a single set of flags, which is why frames
				// with other flags cannot join it while it holds any.
				b.deadline = deadline.usec;
				b.flags = flags;
			}
		}

		_iface_stats[i].frames_tx += unsigned(sent);
		_iface_stats[i].errors += unsigned(n - sent);
		ifaces += sent == n ? 1 : 0;
	}

	// The transfer counts once, however many interfaces took it; it is an error only if none did.
	if (ifaces > 0) {
		_stats.tx++;

	} else {
		_stats.errors++;
	}

	return ifaces;
}

void Node::flushBacklog(uint8_t i)
{
	Backlog &b = _backlog[i < MaxCanIfaces ? i : 0];
	ICanIface *iface = _driver.getIface(i);

	// Once the deadline has passed the remaining frames are dropped together. Clearing the count
	// for a missing interface also keeps the loop below from using the null pointer.
	if (b.count > 0 && (iface == nullptr || _clock.getMonotonic().usec > b.deadline)) {
		_iface_stats[i].errors += b.count;
		b.count = 0;
	}

	while (b.count > 0 && iface->send(b.frames[b.head], MonotonicTime{b.deadline}, b.flags) == 1) {
		b.head = uint8_t((b.head + 1) % BacklogFrames);
		b.count--;
	}
}

int Node::respond(const ReceivedTransfer &r, const uint8_t *payload, size_t len)
{
	const DataTypeInfo *info = findDataType(TransferKind::Request, r.transfer.header.data_type_id);

	if (info == nullptr || r.transfer.header.kind != TransferKind::Request) {
		_internal_failures++;
		return -EINVAL;
	}

	TransferHeader h;
	h.kind = TransferKind::Response;
	h.priority = r.transfer.header.priority;
	h.data_type_id = r.transfer.header.data_type_id;
	h.source = _node_id;
	h.destination = r.transfer.header.source;
	// The requester matches the answer to its request by this id, so it is copied and not taken
	// from a counter.
	h.transfer_id = r.transfer.header.transfer_id;
	return send(h, info->signature, payload, len, uint8_t(1u << r.iface), 1000000, 0);
}

int Node::start()
{
	if (_node_id == 0 || _node_id > MaxNodeId) {
		return -EINVAL;
	}

	_started = true;
	_started_usec = _clock.getMonotonic().usec;
	// Due immediately, so the first status goes out on the next spinOnce().
	_next_status_usec = _started_usec;
	return 0;
}

uint32_t Node::uptimeSec() const
{
	return _started ? uint32_t((_clock.getMonotonic().usec - _started_usec) / 1000000) : 0;
}

void Node::dispatch(const ReassembledTransfer &t, uint64_t utc, uint8_t iface)
{
	// services are for this node only
	if ((t.header.kind == TransferKind::Request || t.header.kind == TransferKind::Response)
	    && t.header.destination != _node_id) {
		return;
	}

	_stats.rx++;
	// r refers to the caller's transfer, so a handler must copy whatever it needs after it
	// returns.
	const ReceivedTransfer r{t, utc, iface};

	for (unsigned i = 0; i < _num_subs; i++) {
		if (_subs[i].kind == t.header.kind && _subs[i].id == t.header.data_type_id) {
			_subs[i].handler(r, _subs[i].ctx);
		}
	}
}

ReassemblyErrors Node::reassemblyErrors() const
{
	ReassemblyErrors e = _reassembler0.errors();
	const ReassemblyErrors &b = _reassembler1.errors();
	e.bad_crc += b.bad_crc;
	e.bad_toggle += b.bad_toggle;
	e.bad_tail += b.bad_tail;
	e.oversized += b.oversized;
	e.unknown += b.unknown;
	e.no_slot += b.no_slot;
	e.timeouts += b.timeouts;
	return e;
}

void Node::spinOnce()
{
	// The reassemblers keep running totals, so the drops of this spin are the difference between
	// two readings. Transfers of unknown types are left out, since not subscribing to a type is no
	// error.
	const uint64_t dropped_before = [this] {
		const ReassemblyErrors e = reassemblyErrors();
		return uint64_t(e.bad_crc) + e.bad_toggle + e.bad_tail + e.oversized + e.no_slot + e.timeouts;
	}();

	for (uint8_t i = 0; i < _driver.getNumIfaces() && i < MaxCanIfaces; i++) {
		ICanIface *iface = _driver.getIface(i);

		if (iface == nullptr) {
			continue;
		}

		flushBacklog(i);
		// Interface 0 has its own reassembler, so copies of one transfer arriving on two buses do
		// not mix their frames.
		TransferReassembler &reassembler = i == 0 ? _reassembler0 : _reassembler1;
		CanFrame frame;
		MonotonicTime mono;
		UtcTime utc;
		CanIOFlags flags = 0;

		while (iface->receive(frame, mono, utc, flags) == 1) {
			// A loopback frame is one of our own coming back with its transmit time, so it is
			// neither counted as received nor reassembled.
			if (flags & CanIOFlagLoopback) {
				if (_loopback != nullptr) {
					_loopback(frame, utc.usec, _loopback_ctx);
				}

				continue;
			}

			_iface_stats[i].frames_rx++;
			ReassembledTransfer t;

			if (reassembler.feed(frame, mono.usec, t) == 1) {
				dispatch(t, utc.usec, i);
			}
		}
	}

	const ReassemblyErrors e = reassemblyErrors();
	_stats.errors += uint64_t(e.bad_crc) + e.bad_toggle + e.bad_tail + e.oversized + e.no_slot + e.timeouts - dropped_before;

	const uint64_t now = _clock.getMonotonic().usec;

	if (_started && now >= _next_status_usec) {
		publishStatus(now);
	}
}

void Node::publishStatus(uint64_t now)
{
	// Counted from now and not from the missed due time, so a late spin does not cause a burst of
	// statuses.
	_next_status_usec = now + StatusPeriodUsec;
	_status.uptime_sec = uptimeSec();
	uint8_t buf[NodeStatus::MaxBytes];
	const int n = encodeNodeStatus(_status, buf, sizeof(buf));

	if (n > 0) {
		broadcast(dt::NodeStatus, 16, buf, size_t(n));
	}
}

void Node::onNodeStatus(const ReceivedTransfer &r, void *ctx)
{
	Node *self = static_cast<Node *>(ctx);
	NodeStatus s;
	const uint8_t id = r.transfer.header.source;

	if (id == 0 || id > MaxNodeId || decodeNodeStatus(r.transfer.payload, r.transfer.len, s) != 0) {
		return;
	}

	Remote &rem = self->_remote[id];

	// A first-time id is inserted in order: with 5 and 20 known, id 10 moves 20 up one place and
	// takes its slot. The seen flag lets each id in once, so the 127 slots suffice.
	if (!rem.seen) {
		unsigned i = self->_num_known++;

		for (; i > 0 && self->_known[i - 1] > id; i--) {
			self->_known[i] = self->_known[i - 1];
		}

		self->_known[i] = id;
	}

	rem.seen = true;
	rem.last_usec = r.transfer.ts_usec;
	rem.status = s;
}

void Node::onGetNodeInfo(const ReceivedTransfer &r, void *ctx)
{
	Node *self = static_cast<Node *>(ctx);

	if (!self->_started) {
		return;
	}

	// The live status replaces whatever status setNodeInfo() brought along.
	self->_info.status = self->_status;
	self->_info.status.uptime_sec = self->uptimeSec();
	uint8_t buf[7 + 15 + 19 + 80];   // without a certificate
	const int n = encode(self->_info, buf, sizeof(buf));

	if (n < 0) {
		self->_internal_failures++;
		return;
	}

	TransferHeader h;
	h.kind = TransferKind::Response;
	h.priority = r.transfer.header.priority;
	h.data_type_id = dt::GetNodeInfo;
	h.source = self->_node_id;
	h.destination = r.transfer.header.source;
	h.transfer_id = r.transfer.header.transfer_id;
	// on the interface the request came in on
	self->send(h, findDataType(TransferKind::Request, dt::GetNodeInfo)->signature, buf, size_t(n), uint8_t(1u << r.iface),
		   1000000, 0);
}

bool Node::remoteStatus(uint8_t node_id, NodeStatus &out) const
{
	if (!knows(node_id)) {
		return false;
	}

	const Remote &rem = _remote[node_id];
	out = rem.status;

	// Offline is worked out on reading and set only in the copy, so the stored status stays as
	// received and the next one heard ends the offline state. Exactly 3 s of silence still counts
	// as online.
	if (_clock.getMonotonic().usec > rem.last_usec + OfflineTimeoutUsec) {
		out.mode = NodeStatus::ModeOffline;
	}

	return true;
}

} // namespace uavcan
