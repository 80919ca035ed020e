#pragma once
// Centralised dynamic node-id allocation: a node without an id sends the 16 bytes of its unique id in
// anonymous Allocation messages of up to 6 bytes each; the server echoes what it has so far, and once
// all 16 bytes are in, answers with the node id kept for that unique id or a free one (the one asked
// for or the next free above it, else below; 125 downwards when none was asked for). The table lives
// in a key-value store: one key per unique id (32 hex digits, value the node id in decimal) and
// "occupation_mask" (the ids given, 32 hex digits).

#include "node.h"
#include "server_types.h"

namespace uavcan
{

class IStorageBackend
{
public:
	virtual ~IStorageBackend() = default;
	// The value of a key, empty when none ("" in out).
	virtual void get(const char *key, char *out, size_t size) = 0;
	// 0 or a negative errno.
	virtual int set(const char *key, const char *value) = 0;
};

class IEventTracer
{
public:
	virtual ~IEventTracer() = default;
	virtual void onEvent(uint16_t code, int64_t argument) = 0;
};

// Codes of the allocation server's events.
enum class AllocationEvent : uint16_t {
	Request = 1,        // a part of a unique id came in (argument: bytes so far)
	FoundInStorage = 2, // the unique id already had an id (argument: the id)
	Allocated = 3,      // a new id was given (argument: the id)
	NoFreeId = 4,
	StorageFailure = 5, // argument: the error
	BadRequest = 6,     // undecodable or out-of-order part
};

class CentralizedServer
{
public:
	static constexpr uint64_t FollowupTimeoutUsec = 500000;   // between the parts of one unique id
	static constexpr uint8_t MaxAllocatableId = 125;

	CentralizedServer(Node &node, IStorageBackend &storage, IEventTracer &tracer) :
		_node(node), _storage(storage), _tracer(tracer) {}

	// Loads the table and takes the Allocation messages; 0 or a negative errno.
	int init(const uint8_t (&own_unique_id)[16], uint8_t priority);

	uint32_t badRequests() const { return _bad; }
	uint32_t allocations() const { return _allocations; }

private:
	static void onAllocation(const ReceivedTransfer &t, void *ctx);
	void handle(const Allocation &m, uint64_t now);
	int allocate(const uint8_t (&uid)[16], uint8_t preferred);
	bool isFree(uint8_t id) const;
	void broadcast(uint8_t node_id, const uint8_t *uid, uint8_t len);
	int storeMask();

	Node &_node;
	IStorageBackend &_storage;
	IEventTracer &_tracer;
	uint8_t _priority{30};
	uint8_t _occupied[16] {};   // bit per node id
	// the unique id being received
	uint8_t _uid[16] {};
	uint8_t _uid_len{0};
	uint8_t _preferred{0};
	uint64_t _last_part_usec{0};
	uint32_t _bad{0};
	uint32_t _allocations{0};
};

} // namespace uavcan
