#pragma once
// What a node on a simulated CAN bus offers the bus: the frame it wants to send, the outcome, and
// the frames it hears. The bus calls these with the big lock held.

#include <cstdint>

namespace kav::chip
{

struct CanWireFrame {
	uint32_t id{0};      // 11 or 29 bits
	bool extended{false};
	bool remote{false};
	uint8_t dlc{0};
	uint8_t data[8]{};
};

class CanBusNode
{
public:
	virtual ~CanBusNode() = default;
	// Bit rate the node samples at now; 0 while it is off the bus.
	virtual uint32_t bitrate() const = 0;
	// The next frame the node contends with; false when it has none.
	virtual bool tx_head(CanWireFrame &frame) = 0;
	enum class TxResult { Ok, NoAck, Error };
	// The head frame went out (acknowledged), found no receiver, or met error frames (a node at
	// another rate).
	virtual void tx_done(TxResult result) = 0;
	// A frame on the bus; rate_ok false when the node samples at another rate (it sees errors).
	virtual void rx(const CanWireFrame &frame, bool rate_ok) = 0;
};

// The bus side a node talks to: it has a frame to send now.
class CanWire
{
public:
	virtual ~CanWire() = default;
	virtual void kick_locked() = 0;
};

} // namespace kav::chip
