#pragma once
// Global time synchronisation: the master publishes uavcan.protocol.GlobalTimeSync with the UTC
// transmit time of its previous publication (read back from the loopback frame); the slave follows
// the active master with the lowest node id and steers the node clock's UTC by the difference of
// that time and its own receive time of the previous message, unless suppressed.

#include "node.h"

namespace uavcan
{

class GlobalTimeSyncMaster
{
public:
	static constexpr uint64_t MinPeriodUsec = 40000;
	static constexpr uint64_t MaxPreviousAgeUsec = 1100000;

	explicit GlobalTimeSyncMaster(Node &node) : _node(node) {}

	// Takes the node's loopback frames. 0, or a negative errno.
	int init(uint8_t priority);
	bool initialized() const { return _initialized; }
	// Publishes on every interface (at most once per 40 ms); 0, 1 when too early, or a negative errno.
	int publish();
	// The transmit time of a frame sent with loopback.
	void onLoopback(const CanFrame &frame, uint64_t utc_usec);

private:
	Node &_node;
	bool _initialized{false};
	uint8_t _priority{1};
	uint64_t _last_publish_mono{0};
	uint64_t _prev_tx_utc{0};       // transmit time of the previous publication
	uint64_t _prev_tx_mono{0};
	bool _pending{false};           // the last publication's loopback not yet seen
};

class GlobalTimeSyncSlave
{
public:
	static constexpr uint64_t MasterTimeoutUsec = 3000000;

	explicit GlobalTimeSyncSlave(Node &node) : _node(node) {}

	int start();
	void suppress(bool s) { _suppressed = s; }
	bool isActive() const;
	uint8_t getMasterNodeId() const { return isActive() ? _master_id : 0; }
	uint32_t adjustments() const { return _adjustments; }

private:
	static void onMessage(const ReceivedTransfer &t, void *ctx);

	Node &_node;
	bool _suppressed{true};
	uint8_t _master_id{0};
	uint8_t _last_tid{0};
	uint64_t _last_rx_utc{0};
	uint64_t _last_rx_mono{0};
	uint32_t _adjustments{0};
};

} // namespace uavcan
