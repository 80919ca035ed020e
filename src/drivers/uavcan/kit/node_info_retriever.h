#pragma once
// Asks every node the status monitor hears for its GetNodeInfo, one request at a time (again after
// 1 s without an answer, at most 5 times), and hands each answer to the listeners; again when a
// node restarts (its uptime falls) or after invalidateAll.

#include "data_types.h"
#include "node.h"

namespace uavcan
{

class INodeInfoListener
{
public:
	virtual ~INodeInfoListener() = default;
	virtual void handleNodeInfoRetrieved(uint8_t node_id, const GetNodeInfoResponse &info) = 0;
};

class NodeInfoRetriever
{
public:
	static constexpr unsigned MaxListeners = 4;
	static constexpr uint64_t RequestTimeoutUsec = 1000000;
	static constexpr uint8_t MaxAttempts = 5;

	explicit NodeInfoRetriever(Node &node) : _node(node) {}

	// 0, or a negative errno.
	int start(uint8_t priority);
	bool started() const { return _started; }
	// -ENOSPC when every slot is taken.
	int addListener(INodeInfoListener *listener);
	// Every node is asked again.
	void invalidateAll();
	// Sends the next request when due; after the node's spin.
	void update();
	bool hasInfo(uint8_t node_id) const { return node_id <= Node::MaxNodeId && _entries[node_id].done; }

private:
	struct Entry {
		bool done{false};
		uint8_t attempts{0};
		uint32_t last_uptime{0};
	};

	static void onResponse(const ReceivedTransfer &t, void *ctx);

	Node &_node;
	bool _started{false};
	uint8_t _priority{30};
	Entry _entries[Node::MaxNodeId + 1];
	INodeInfoListener *_listeners[MaxListeners] {};
	uint8_t _pending{0};           // node asked, answer awaited
	uint64_t _pending_since{0};
	uint8_t _next{1};              // where the search for the next node to ask starts
};

} // namespace uavcan
