#pragma once
// A simulated DroneCAN node on a CanBus, with its own codec (written apart from the flight code's
// kit): broadcasts NodeStatus once a second, answers GetNodeInfo (software 1.2, hardware 3.4) and
// queues any message a subclass or test hands it.

#include <kav_chip/can_wire.h>
#include <kav_host/lockstep.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace kav::devices
{

namespace dronecan_sim
{

// CRC-16-CCITT (0x1021, from 0xffff) by table, over the signature (little-endian) and the payload.
uint16_t transfer_crc(uint64_t signature, const uint8_t *p, size_t n);
constexpr uint64_t kGetNodeInfoSignature = 0xee468a8121c46a9eull;

// Frames of one transfer of the CAN id; of a message from a node; of a service response to a node.
std::vector<kav::chip::CanWireFrame> transfer_frames(uint32_t can_id, uint8_t tid, uint64_t signature,
		const std::vector<uint8_t> &payload);
std::vector<kav::chip::CanWireFrame> message_frames(uint8_t priority, uint16_t type, uint8_t node, uint8_t tid,
		uint64_t signature, const std::vector<uint8_t> &payload);
std::vector<kav::chip::CanWireFrame> response_frames(uint8_t priority, uint8_t service, uint8_t node, uint8_t destination,
		uint8_t tid, uint64_t signature, const std::vector<uint8_t> &payload);

} // namespace dronecan_sim

class SimDronecanNode : public kav::chip::CanBusNode
{
public:
	SimDronecanNode(uint8_t node_id, uint32_t bitrate);
	~SimDronecanNode() override;

	// Starts the 1 Hz NodeStatus at the current virtual time.
	void start();
	void send_message(uint8_t priority, uint16_t type, uint64_t signature, const std::vector<uint8_t> &payload);

	uint32_t bitrate() const override { return _bitrate; }
	bool tx_head(kav::chip::CanWireFrame &f) override;
	void tx_done(TxResult r) override;
	// Answers GetNodeInfo requests to this node.
	void rx(const kav::chip::CanWireFrame &frame, bool rate_ok) override;

	void set_wire(kav::chip::CanWire *wire) { _wire = wire; }

	static constexpr uint32_t kVcsCommit = 0x1234abcd;

	uint8_t health{0};
	uint8_t mode{0};
	std::string name{"org.kav.sim_node"};   // of GetNodeInfo
	uint32_t node_info_requests{0};
	// the versions GetNodeInfo reports; an image CRC of 0 is left out
	uint8_t sw_major{1}, sw_minor{2}, hw_major{3}, hw_minor{4};
	uint64_t image_crc{0};
	std::vector<uint8_t> unique_id;   // 16 bytes; empty: a0..ae and the node id

protected:
	// send_message with the big lock held.
	void send_message_locked(uint8_t priority, uint16_t type, uint64_t signature, const std::vector<uint8_t> &payload);
	uint8_t node_id() const { return _node_id; }
	// A node without an id (0) is silent until it gets one. Big lock held.
	void set_node_id_locked(uint8_t id) { _node_id = id; }
	void queue_locked(const std::vector<kav::chip::CanWireFrame> &frames);
	// A service response to a node, with the big lock held.
	void queue_response(uint8_t service, uint8_t destination, uint8_t tid, uint64_t signature,
			    const std::vector<uint8_t> &payload);
	// Stops the NodeStatus (a restart begins); restart_locked starts it again with the uptime from 0.
	void pause_status_locked();
	void restart_locked();

private:
	static void on_status(void *arg);

	uint8_t _node_id;
	uint32_t _bitrate;
	kav::chip::CanWire *_wire{nullptr};
	kav::host::ClockEvent _status_event;
	uint64_t _started{0};
	uint8_t _tids[1024]{};   // transfer id per message type (by the low 10 bits)
	std::deque<kav::chip::CanWireFrame> _out;
};

} // namespace kav::devices
