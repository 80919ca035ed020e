#pragma once
// Four DroneCAN ESCs on a simulated CAN bus (node ids 20..23, ESC indices 0..3), with their own codec:
// each takes its element of every RawCommand (single or multi-frame, CRC checked) as the throttle of
// the world's motor on that output, and sends esc.Status 20 times a second (the world's rotor speed and
// motor current, the battery's voltage, 300 K) beside its NodeStatus. A motor stops when no good
// command has come for 500 ms.

#include <kav_devices/can_bus.h>
#include <kav_devices/sim_dronecan_node.h>

#include <cstdint>
#include <vector>

namespace kav::devices
{

namespace dronecan_sim
{

// Bit-packed fields as the DroneCAN definitions lay them out: each value's bytes little-endian, the
// bits of every byte from the highest, a partial last byte in its high bits.
class Bits
{
public:
	void put(uint64_t value, unsigned bits);
	const std::vector<uint8_t> &bytes() const { return _bytes; }

private:
	std::vector<uint8_t> _bytes;
	size_t _pos{0};
};
// Reads a field at bit position pos of the payload (pos advanced); 0 past the end.
uint64_t get_bits(const std::vector<uint8_t> &p, size_t &pos, unsigned bits);
uint16_t half_from_float(double v);

constexpr uint16_t kRawCommandId = 1030;
constexpr uint64_t kRawCommandSignature = 0x217f5c87d7ec951dull;
constexpr uint16_t kEscStatusId = 1034;
constexpr uint64_t kEscStatusSignature = 0xa9af28aea2fbb254ull;

} // namespace dronecan_sim

class SimCanEsc : public SimDronecanNode
{
public:
	static constexpr uint64_t kStatusPeriodUs = 50000;
	static constexpr uint64_t kCommandTimeoutUs = 500000;

	SimCanEsc(uint8_t node_id, uint8_t esc_index, uint32_t bitrate);
	~SimCanEsc() override;

	void start_esc();
	void rx(const kav::chip::CanWireFrame &frame, bool rate_ok) override;
	// The throttle 0..1 while commands arrive. Big lock held.
	bool command_locked(double &throttle) const;
	uint32_t commands() const { return _commands; }
	uint32_t bad_transfers() const { return _bad; }

private:
	static void on_esc_status(void *arg);
	void command_transfer(const std::vector<uint8_t> &payload);

	uint8_t _index;
	kav::host::ClockEvent _esc_status_event;
	double _throttle{0.0};
	uint64_t _last_command_us{0};
	bool _seen_command{false};
	uint32_t _commands{0};
	uint32_t _bad{0};
	// the RawCommand transfer being received
	bool _receiving{false};
	uint8_t _source{0};
	uint8_t _tid{0};
	bool _toggle{false};
	std::vector<uint8_t> _buf;
};

class SimCanEscs
{
public:
	static constexpr int kEscs = 4;
	static constexpr uint8_t kFirstNodeId = 20;

	static SimCanEscs &instance();

	// Puts the four ESCs on the bus and starts them. 0 or a negative errno.
	int attach(CanBus &bus, uint32_t bitrate);
	bool attached() const { return _escs[0] != nullptr; }
	// The throttle of output i when its ESC is on the bus and commanded. Big lock held.
	bool command_locked(int output, double &throttle) const;
	SimCanEsc *esc(int i) const { return i >= 0 && i < kEscs ? _escs[i] : nullptr; }

private:
	SimCanEscs() = default;
	SimCanEsc *_escs[kEscs] {};
};

} // namespace kav::devices
