// Centralised dynamic node-id allocation (see dynamic_node_id_server.h).

#include "dynamic_node_id_server.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace uavcan
{

namespace
{

// Writes two lowercase digits per byte plus a terminating NUL, so out must hold 2 * n + 1
// characters: 33 for a 16-byte id. Each round's NUL is overwritten by the next.
void toHex(const uint8_t *bytes, size_t n, char *out)
{
	for (size_t i = 0; i < n; i++) {
		snprintf(out + 2 * i, 3, "%02x", bytes[i]);
	}
}

// May return false with the leading bytes already written, so the caller must discard the buffer
// on failure.
bool fromHex(const char *s, uint8_t *bytes, size_t n)
{
	if (strlen(s) != 2 * n) {
		return false;
	}

	for (size_t i = 0; i < n; i++) {
		char pair[3] = {s[2 * i], s[2 * i + 1], '\0'};
		char *end = nullptr;
		bytes[i] = uint8_t(strtoul(pair, &end, 16));

		// strtoul stops at the first character it can't take: for "4g" end is pair + 1, and the
		// text is refused.
		if (end != pair + 2) {
			return false;
		}
	}

	return true;
}

} // namespace

// The node must already have its own id. Subscribing comes last, so no request reaches handle()
// before the mask is loaded and this node's entry is stored.
int CentralizedServer::init(const uint8_t (&own_unique_id)[16], uint8_t priority)
{
	_priority = priority;
	char mask[33] {};
	_storage.get("occupation_mask", mask, sizeof(mask));

	// An empty value, as on the first start, leaves the mask all zero. A failed parse may have
	// filled some bytes, hence the reset.
	if (mask[0] != '\0' && !fromHex(mask, _occupied, sizeof(_occupied))) {
		memset(_occupied, 0, sizeof(_occupied));
	}

	// this node's own entry
	const uint8_t own = _node.getNodeId();

	if (own == 0 || own > Node::MaxNodeId) {
		return -EINVAL;
	}

	char key[33];
	char value[8];
	toHex(own_unique_id, 16, key);
	snprintf(value, sizeof(value), "%u", unsigned(own));
	// One bit per id, lowest bit first: id 125 is bit 5 of byte 15.
	_occupied[own / 8] |= uint8_t(1u << (own % 8));
	int ret = _storage.set(key, value);

	if (ret >= 0) {
		ret = storeMask();
	}

	if (ret < 0) {
		return ret;
	}

	return _node.subscribe(TransferKind::Anonymous, dt::Allocation, onAllocation, this);
}

void CentralizedServer::onAllocation(const ReceivedTransfer &t, void *ctx)
{
	// ctx is the this pointer given to subscribe(), so the server must outlive its subscription.
	CentralizedServer *self = static_cast<CentralizedServer *>(ctx);
	Allocation m;

	// only nodes without an id ask; a part holds 1..6 bytes
	if (t.transfer.header.kind != TransferKind::Anonymous || decode(t.transfer.payload, t.transfer.len, m) != 0
	    || m.unique_id_len == 0 || m.unique_id_len > Allocation::MaxUniqueIdPerAnonymous) {
		self->_bad++;
		self->_tracer.onEvent(uint16_t(AllocationEvent::BadRequest), int64_t(t.transfer.len));
		return;
	}

	self->handle(m, t.transfer.ts_usec);
}

// Assembles one unique id at a time in _uid. With parts of 6, 6 and 4 bytes, the first two are
// echoed at lengths 6 and 12, and the third reaches 16 and triggers the allocation.
void CentralizedServer::handle(const Allocation &m, uint64_t now)
{
	// A first part restarts the assembly even when another is under way; the preferred id is taken
	// from this part alone.
	if (m.first_part_of_unique_id) {
		_uid_len = 0;
		_preferred = m.node_id;

	} else if (_uid_len == 0 || now > _last_part_usec + FollowupTimeoutUsec || _uid_len + m.unique_id_len > 16) {
		// a follow-up that continues nothing
		_bad++;
		_uid_len = 0;
		_tracer.onEvent(uint16_t(AllocationEvent::BadRequest), 0);
		return;
	}

	memcpy(_uid + _uid_len, m.unique_id, m.unique_id_len);
	_uid_len = uint8_t(_uid_len + m.unique_id_len);
	_last_part_usec = now;
	_tracer.onEvent(uint16_t(AllocationEvent::Request), _uid_len);

	if (_uid_len < 16) {
		broadcast(0, _uid, _uid_len);
		return;
	}

	// Cleared before allocating, so a later follow-up is refused until a new first part arrives.
	// The bytes in _uid stay for the calls below.
	_uid_len = 0;
	const int id = allocate(_uid, _preferred);

	// When allocate() fails, nothing is sent and the requester stays without an id.
	if (id > 0) {
		broadcast(uint8_t(id), _uid, 16);
	}
}

bool CentralizedServer::isFree(uint8_t id) const
{
	return id > 0 && id <= MaxAllocatableId && !(_occupied[id / 8] & (1u << (id % 8))) && id != _node.getNodeId()
	       && !_node.knows(id);
}

int CentralizedServer::allocate(const uint8_t (&uid)[16], uint8_t preferred)
{
	char key[33];
	char value[33] {};
	toHex(uid, 16, key);
	_storage.get(key, value, sizeof(value));
	// An empty or non-numeric value gives 0, which counts as no entry. The check below admits ids
	// up to MaxNodeId, not just 125, since init() may store such an id for this node.
	const long known = value[0] != '\0' ? strtol(value, nullptr, 10) : 0;

	if (known > 0 && known <= Node::MaxNodeId) {
		_tracer.onEvent(uint16_t(AllocationEvent::FoundInStorage), known);
		return int(known);
	}

	int id = 0;
	// A preferred id of 50 tries 50 to 125, then 49 down to 1. With 0 or anything above 125 the
	// search starts at 125 and goes down.
	const int start = preferred > 0 && preferred <= MaxAllocatableId ? preferred : MaxAllocatableId;

	for (int i = start; i <= MaxAllocatableId && id == 0; i++) {
		id = isFree(uint8_t(i)) ? i : 0;
	}

	for (int i = start - 1; i > 0 && id == 0; i--) {
		id = isFree(uint8_t(i)) ? i : 0;
	}

	if (id == 0) {
		_tracer.onEvent(uint16_t(AllocationEvent::NoFreeId), 0);
		return -ENOSPC;
	}

	snprintf(value, sizeof(value), "%d", id);
	// The bit must be set before storeMask(), which writes out _occupied as it stands.
	_occupied[id / 8] |= uint8_t(1u << (id % 8));
	int ret = _storage.set(key, value);

	if (ret >= 0) {
		ret = storeMask();
	}

	if (ret < 0) {
		// not given out unless it is kept
		_occupied[id / 8] &= uint8_t(~(1u << (id % 8)));
		_tracer.onEvent(uint16_t(AllocationEvent::StorageFailure), ret);
		return ret;
	}

	_allocations++;
	_tracer.onEvent(uint16_t(AllocationEvent::Allocated), id);
	return id;
}

int CentralizedServer::storeMask()
{
	char mask[33];
	toHex(_occupied, sizeof(_occupied), mask);
	return _storage.set("occupation_mask", mask);
}

// Node id 0 marks an echo of an unfinished unique id. len must not exceed 16, the size of the
// message's unique id.
void CentralizedServer::broadcast(uint8_t node_id, const uint8_t *uid, uint8_t len)
{
	Allocation m;
	m.node_id = node_id;
	m.unique_id_len = len;
	memcpy(m.unique_id, uid, len);
	uint8_t buf[17];
	const int n = encode(m, buf, sizeof(buf));

	if (n > 0) {
		_node.broadcast(dt::Allocation, _priority, buf, size_t(n));
	}
}

} // namespace uavcan
