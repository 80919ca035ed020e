// GetNodeInfo of every node (see node_info_retriever.h).

#include "node_info_retriever.h"

#include <errno.h>

namespace uavcan
{

// A repeated call returns 0 before subscribing, so the callback is registered once and the first
// priority stays in force. When subscribe fails, _started stays false and start can be called
// again.
int NodeInfoRetriever::start(uint8_t priority)
{
	if (_started) {
		return 0;
	}

	const int ret = _node.subscribe(TransferKind::Response, dt::GetNodeInfo, onResponse, this);

	if (ret < 0) {
		return ret;
	}

	_priority = priority;
	_started = true;
	return 0;
}

int NodeInfoRetriever::addListener(INodeInfoListener *listener)
{
	for (INodeInfoListener *&l : _listeners) {
		if (l == nullptr || l == listener) {
			l = listener;
			return 0;
		}
	}

	return -ENOSPC;
}

void NodeInfoRetriever::invalidateAll()
{
	for (Entry &e : _entries) {
		// Clearing last_uptime as well means the next status, whatever its uptime, does not count
		// as a restart.
		e = Entry{};
	}

	_pending = 0;
}

void NodeInfoRetriever::update()
{
	if (!_started) {
		return;
	}

	const uint64_t now = _node.getMonotonic().usec;
	const unsigned known = _node.knownCount();   // only the nodes heard from have a status

	// a node that restarted is asked again
	for (unsigned i = 0; i < known; i++) {
		const uint8_t id = _node.knownId(i);
		NodeStatus s;

		if (_node.remoteStatus(id, s)) {
			// An uptime of 100 followed by 3 clears done and attempts, giving the restarted node
			// five fresh requests. Equal uptimes change nothing.
			if (s.uptime_sec < _entries[id].last_uptime) {
				_entries[id] = Entry{};
			}

			_entries[id].last_uptime = s.uptime_sec;
		}
	}

	// The wait ends at exactly RequestTimeoutUsec. Past it the node keeps its spent attempts and
	// the search moves on.
	if (_pending != 0 && now < _pending_since + RequestTimeoutUsec) {
		return;
	}

	_pending = 0;

	// in id order from _next on, around
	unsigned first = 0;

	// With nodes 7, 50, 90 and 127 known and _next 51, first becomes 2. If no id reaches _next,
	// first equals known and the modulo below wraps it to 0.
	while (first < known && _node.knownId(first) < _next) {
		first++;
	}

	for (unsigned k = 0; k < known; k++) {
		const uint8_t id = _node.knownId((first + k) % known);
		Entry &e = _entries[id];
		NodeStatus s;

		if (e.done || e.attempts >= MaxAttempts || id == _node.getNodeId() || !_node.remoteStatus(id, s)
		    || s.mode == NodeStatus::ModeOffline) {
			continue;
		}

		e.attempts++;
		_pending = id;
		_pending_since = now;
		// Asking 50 sets 51; asking MaxNodeId wraps to 1, as 0 is not a node id.
		_next = uint8_t(id % Node::MaxNodeId + 1);
		_node.request(dt::GetNodeInfo, id, _priority, nullptr, 0);
		return;
	}
}

void NodeInfoRetriever::onResponse(const ReceivedTransfer &t, void *ctx)
{
	NodeInfoRetriever *self = static_cast<NodeInfoRetriever *>(ctx);
	const uint8_t id = t.transfer.header.source;
	GetNodeInfoResponse info;

	// The range check comes before id is used as an index into _entries.
	if (id == 0 || id > Node::MaxNodeId || decode(t.transfer.payload, t.transfer.len, info) != 0) {
		return;
	}

	self->_entries[id].done = true;

	// A late answer from another node still counts as done but leaves the current wait running.
	if (self->_pending == id) {
		self->_pending = 0;
	}

	for (INodeInfoListener *l : self->_listeners) {
		if (l != nullptr) {
			l->handleNodeInfoRetrieved(id, info);
		}
	}
}

} // namespace uavcan
