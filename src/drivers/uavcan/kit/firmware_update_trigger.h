#pragma once
// Offers new firmware: for every node whose GetNodeInfo the retriever obtains, the checker decides
// whether an image is due; the trigger then sends BeginFirmwareUpdate (with this node as the file
// server) and repeats it every re-query interval until the node accepts (OK or IN_PROGRESS), at most
// MaxAttempts times.

#include "node.h"
#include "node_info_retriever.h"
#include "server_types.h"

namespace uavcan
{

class IFirmwareVersionChecker
{
public:
	virtual ~IFirmwareVersionChecker() = default;
	// True with the image's path (relative to the file server's roots) when the node should update.
	virtual bool shouldRequestFirmwareUpdate(uint8_t node_id, const GetNodeInfoResponse &info, char *path,
			size_t path_size) = 0;
	// Whether to ask again after the node refused with the error code.
	virtual bool shouldRetryFirmwareUpdate(uint8_t node_id, uint8_t error) = 0;
};

class FirmwareUpdateTrigger : public INodeInfoListener
{
public:
	static constexpr uint64_t DefaultRequeryUsec = 1000000;
	static constexpr uint8_t MaxAttempts = 10;

	FirmwareUpdateTrigger(Node &node, IFirmwareVersionChecker &checker) : _node(node), _checker(checker) {}

	// Registers with the retriever; 0, -3 when there is no room for the listener, or a negative errno.
	int start(NodeInfoRetriever &retriever, const char *path_prefix, uint8_t priority,
		  uint64_t requery_usec = DefaultRequeryUsec);

	void handleNodeInfoRetrieved(uint8_t node_id, const GetNodeInfoResponse &info) override;
	// Sends the requests that are due; after the node's spin.
	void update();

	bool pending(uint8_t node_id) const { return node_id <= Node::MaxNodeId && _entries[node_id].attempts_left > 0; }
	uint32_t requestsSent() const { return _sent; }

private:
	struct Entry {
		uint8_t attempts_left{0};
		uint64_t next_usec{0};
		char path[MaxFilePath + 1] {};
	};

	static void onResponse(const ReceivedTransfer &t, void *ctx);
	void setAttempts(Entry &e, uint8_t attempts);

	Node &_node;
	IFirmwareVersionChecker &_checker;
	uint8_t _priority{30};
	uint64_t _requery_usec{DefaultRequeryUsec};
	char _prefix[64] {};
	Entry _entries[Node::MaxNodeId + 1];
	unsigned _num_pending{0};   // entries with attempts left
	uint32_t _sent{0};
};

} // namespace uavcan
