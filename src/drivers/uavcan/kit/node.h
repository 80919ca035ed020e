#pragma once
// A DroneCAN node on a CAN driver: broadcasts with a transfer id per data type, receives and
// reassembles the transfers of the subscribed types on every interface, publishes its NodeStatus once
// a second, keeps the last NodeStatus of every other node, and counts frames, transfers and errors.

#include "can_io.h"
#include "data_types.h"
#include "node_status.h"
#include "transfer.h"

#include <stddef.h>
#include <stdint.h>

namespace uavcan
{

struct ReceivedTransfer {
	const ReassembledTransfer &transfer;
	uint64_t utc_usec;   // UTC time of the frame that completed it
	uint8_t iface;
};

struct TransferStats {
	uint64_t rx{0};
	uint64_t tx{0};
	uint64_t errors{0};   // dropped transfers (bad CRC, toggle, tail, oversized, flooding, time-outs, no room)
};

struct IfaceStats {
	uint64_t frames_rx{0};
	uint64_t frames_tx{0};
	uint64_t errors{0};   // frames that could not be sent
};

class Node
{
public:
	static constexpr unsigned MaxSubscriptions = 48;   // every bridge, controller and server at once
	static constexpr uint8_t MaxNodeId = 127;
	static constexpr uint64_t StatusPeriodUsec = 1000000;
	static constexpr uint64_t OfflineTimeoutUsec = 3000000;
	static constexpr int MaxFramesPerTransfer = 44;   // 306 bytes: moving-baseline data of 300 bytes
	static constexpr int BacklogFrames = 48;          // frames waiting for the driver's room, per interface

	typedef void (*Handler)(const ReceivedTransfer &t, void *ctx);
	// Called with the UTC transmit time of a frame sent with loopback.
	typedef void (*LoopbackHandler)(const CanFrame &frame, uint64_t utc_usec, void *ctx);

	Node(ICanDriver &driver, ISystemClock &clock);

	void setNodeId(uint8_t id) { _node_id = id; }
	uint8_t getNodeId() const { return _node_id; }
	void setMode(uint8_t mode) { _status.mode = mode; }
	uint8_t getMode() const { return _status.mode; }
	void setHealth(uint8_t health) { _status.health = health; }
	// What GetNodeInfo answers (its status field is the node's own).
	void setNodeInfo(const GetNodeInfoResponse &info) { _info = info; }
	const GetNodeInfoResponse &nodeInfo() const { return _info; }

	// 0, -ENOENT for a type the table does not know, -ENOSPC when every slot is taken.
	int subscribe(TransferKind kind, uint16_t data_type_id, Handler handler, void *ctx);
	void setLoopbackHandler(LoopbackHandler handler, void *ctx)
	{
		_loopback = handler;
		_loopback_ctx = ctx;
	}

	// Broadcasts a message on the interfaces of iface_mask (bit 0 = CAN1); the number of interfaces
	// that took every frame, or a negative errno.
	int broadcast(uint16_t data_type_id, uint8_t priority, const uint8_t *payload, size_t len,
		      uint8_t iface_mask = 0xff, uint64_t tx_timeout_usec = 100000, CanIOFlags flags = 0);

	// Sends a service request to one node on every interface; the number of interfaces that took it,
	// or a negative errno.
	int request(uint16_t service_id, uint8_t destination, uint8_t priority, const uint8_t *payload, size_t len);

	// Answers a received service request on the interface it came in on; the number of interfaces
	// that took it, or a negative errno.
	int respond(const ReceivedTransfer &request, const uint8_t *payload, size_t len);

	// Starts the NodeStatus publication; 0, or -EINVAL without a valid node id.
	int start();
	bool isStarted() const { return _started; }

	// Receives every pending frame, dispatches the completed transfers and publishes the NodeStatus when due.
	void spinOnce();

	// The last NodeStatus of a node heard from, as mode OFFLINE once silent for 3 s; false for one never heard.
	bool remoteStatus(uint8_t node_id, NodeStatus &out) const;
	bool knows(uint8_t node_id) const { return node_id <= MaxNodeId && _remote[node_id].seen; }
	// The nodes heard from, by ascending id: knownId(0) .. knownId(knownCount() - 1).
	unsigned knownCount() const { return _num_known; }
	uint8_t knownId(unsigned i) const { return _known[i]; }

	const TransferStats &transferStats() const { return _stats; }
	const IfaceStats &ifaceStats(uint8_t iface) const { return _iface_stats[iface < MaxCanIfaces ? iface : 0]; }
	ReassemblyErrors reassemblyErrors() const;
	uint64_t internalFailures() const { return _internal_failures; }
	uint32_t uptimeSec() const;
	MonotonicTime getMonotonic() const { return _clock.getMonotonic(); }
	ISystemClock &clock() { return _clock; }
	ICanDriver &driver() { return _driver; }

private:
	struct Subscription {
		TransferKind kind;
		uint16_t id;
		uint64_t signature;
		Handler handler;
		void *ctx;
	};

	struct Remote {
		bool seen{false};
		uint64_t last_usec{0};
		NodeStatus status;
	};

	static bool lookup(TransferKind kind, uint16_t data_type_id, uint64_t &signature, void *ctx);
	static void onNodeStatus(const ReceivedTransfer &t, void *ctx);
	static void onGetNodeInfo(const ReceivedTransfer &t, void *ctx);
	void publishStatus(uint64_t now);
	void dispatch(const ReassembledTransfer &t, uint64_t utc, uint8_t iface);
	void flushBacklog(uint8_t iface);
	int send(const TransferHeader &h, uint64_t signature, const uint8_t *payload, size_t len, uint8_t iface_mask,
		 uint64_t tx_timeout_usec, CanIOFlags flags);

	ICanDriver &_driver;
	ISystemClock &_clock;
	uint8_t _node_id{0};
	bool _started{false};
	NodeStatus _status{};
	GetNodeInfoResponse _info{};
	uint64_t _started_usec{0};
	uint64_t _next_status_usec{0};
	Subscription _subs[MaxSubscriptions] {};
	unsigned _num_subs{0};
	TransferReassembler _reassembler0;
	TransferReassembler _reassembler1;
	uint8_t _tids[1024] {};   // next transfer id per message type, by its low 10 bits
	uint8_t _request_tids[MaxNodeId + 1] {};   // next request transfer id per destination
	Remote _remote[MaxNodeId + 1];
	uint8_t _known[MaxNodeId] {};   // the ids of the seen remotes, ascending
	unsigned _num_known{0};
	TransferStats _stats;
	IfaceStats _iface_stats[MaxCanIfaces];
	uint64_t _internal_failures{0};
	// the frames of long transfers the driver had no room for yet, sent in order on later spins
	struct Backlog {
		CanFrame frames[BacklogFrames];
		uint8_t head{0};
		uint8_t count{0};
		uint64_t deadline{0};
		CanIOFlags flags{0};
	};
	Backlog _backlog[MaxCanIfaces];
	LoopbackHandler _loopback{nullptr};
	void *_loopback_ctx{nullptr};
};

} // namespace uavcan
