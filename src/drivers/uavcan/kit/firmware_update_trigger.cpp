// Firmware-update trigger (see firmware_update_trigger.h).

#include "firmware_update_trigger.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

namespace uavcan
{

// Keeps one entry per node id with the image path, the attempts left and the time of the next
// request. Node info fills an entry, update() sends from it, and a response can clear it.
// setAttempts() is the one place that changes attempts_left, which keeps _num_pending correct and
// lets update() return at once when nothing waits.
int FirmwareUpdateTrigger::start(NodeInfoRetriever &retriever, const char *path_prefix, uint8_t priority,
				 uint64_t requery_usec)
{
	if (retriever.addListener(this) < 0) {
		return -3;
	}

	snprintf(_prefix, sizeof(_prefix), "%s", path_prefix != nullptr ? path_prefix : "");
	_priority = priority;
	_requery_usec = requery_usec;
	return _node.subscribe(TransferKind::Response, dt::BeginFirmwareUpdate, onResponse, this);
}

void FirmwareUpdateTrigger::handleNodeInfoRetrieved(uint8_t node_id, const GetNodeInfoResponse &info)
{
	if (node_id == 0 || node_id > Node::MaxNodeId) {
		return;
	}

	Entry &e = _entries[node_id];
	char path[MaxFilePath + 1] {};

	if (!_checker.shouldRequestFirmwareUpdate(node_id, info, path, sizeof(path))) {
		setAttempts(e, 0);
		return;
	}

	const int n = snprintf(e.path, sizeof(e.path), "%s%s", _prefix, path);
	// snprintf returns the untruncated length, so a path that does not fit gets no attempts
	// instead of being sent cut off.
	setAttempts(e, n > 0 && size_t(n) < sizeof(e.path) ? MaxAttempts : 0);
	e.next_usec = 0;
}

void FirmwareUpdateTrigger::setAttempts(Entry &e, uint8_t attempts)
{
	// Unsigned wrap-around makes this work downwards too: 0 - 1 wraps, and adding it lowers the
	// count by one.
	_num_pending += unsigned(attempts > 0) - unsigned(e.attempts_left > 0);
	e.attempts_left = attempts;
}

void FirmwareUpdateTrigger::update()
{
	if (_num_pending == 0) {
		return;
	}

	const uint64_t now = _node.getMonotonic().usec;

	for (uint8_t id = 1; id <= Node::MaxNodeId; id++) {
		Entry &e = _entries[id];

		if (e.attempts_left == 0 || now < e.next_usec) {
			continue;
		}

		BeginFirmwareUpdateRequest req;
		req.source_node_id = _node.getNodeId();
		memcpy(req.path, e.path, sizeof(req.path));
		uint8_t buf[1 + MaxFilePath];
		const int n = encode(req, buf, sizeof(buf));

		// The attempt is used up before sending, so a failed send also counts and the retries stay
		// bounded.
		setAttempts(e, uint8_t(e.attempts_left - 1));
		e.next_usec = now + _requery_usec;

		if (n > 0 && _node.request(dt::BeginFirmwareUpdate, id, _priority, buf, size_t(n)) > 0) {
			_sent++;
		}

		return;   // one request per spin
	}
}

void FirmwareUpdateTrigger::onResponse(const ReceivedTransfer &t, void *ctx)
{
	FirmwareUpdateTrigger *self = static_cast<FirmwareUpdateTrigger *>(ctx);
	const uint8_t id = t.transfer.header.source;
	BeginFirmwareUpdateResponse r;

	if (id == 0 || id > Node::MaxNodeId || self->_entries[id].attempts_left == 0
	    || decode(t.transfer.payload, t.transfer.len, r) != 0) {
		return;
	}

	// A refusal the checker wants retried changes nothing here: the entry keeps its remaining
	// attempts and its next time.
	if (r.error == BeginFirmwareUpdateResponse::ErrorOk || r.error == BeginFirmwareUpdateResponse::ErrorInProgress
	    || !self->_checker.shouldRetryFirmwareUpdate(id, r.error)) {
		self->setAttempts(self->_entries[id], 0);
	}
}

} // namespace uavcan
