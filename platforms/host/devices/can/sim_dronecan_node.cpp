// Simulated DroneCAN node (see kav_devices/sim_dronecan_node.h).

#include <kav_devices/sim_dronecan_node.h>

#include <cstring>

namespace kav::devices
{

namespace dronecan_sim
{

namespace
{

// Packs DroneCAN payloads into CAN frames and supplies the common behaviour of the simulated
// nodes. A payload passes through message_frames or response_frames, which build the 29-bit id,
// into transfer_frames, which splits it and adds the transfer CRC. The node appends the result to
// _out and kicks the wire, and the frames then leave one at a time through tx_head and tx_done. A
// timed event repeats the node status every second, and rx answers GetNodeInfo. Methods ending in
// _locked expect the caller to hold the big lock.
struct CrcTable {
	uint16_t t[256];
	CrcTable()
	{
		for (int i = 0; i < 256; i++) {
			uint16_t c = uint16_t(i << 8);

			// Eight shifts, top bit first, give the CRC-16-CCITT remainder of the byte, so entry 1
			// becomes 0x1021.
			for (int b = 0; b < 8; b++) {
				c = uint16_t((c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1);
			}

			t[i] = c;
		}
	}
};

uint16_t crc_bytes(uint16_t crc, const uint8_t *p, size_t n)
{
	// Built on the first call and shared by later ones.
	static const CrcTable table;

	for (size_t i = 0; i < n; i++) {
		crc = uint16_t((crc << 8) ^ table.t[((crc >> 8) ^ p[i]) & 0xff]);
	}

	return crc;
}

} // namespace

uint16_t transfer_crc(uint64_t signature, const uint8_t *p, size_t n)
{
	uint8_t s[8];

	// The signature goes in low byte first, ahead of the payload, so equal payloads of different
	// data types get different CRCs.
	for (int i = 0; i < 8; i++) {
		s[i] = uint8_t(signature >> (i * 8));
	}

	return crc_bytes(crc_bytes(0xffff, s, 8), p, n);
}

std::vector<kav::chip::CanWireFrame> message_frames(uint8_t priority, uint16_t type, uint8_t node, uint8_t tid,
		uint64_t signature, const std::vector<uint8_t> &payload)
{
	return transfer_frames((uint32_t(priority) << 24) | (uint32_t(type) << 8) | node, tid, signature, payload);
}

std::vector<kav::chip::CanWireFrame> response_frames(uint8_t priority, uint8_t service, uint8_t node, uint8_t destination,
		uint8_t tid, uint64_t signature, const std::vector<uint8_t> &payload)
{
	// Bit 7 marks a service and bit 15 stays clear, which makes it a response. Priority 30,
	// service 11, node 30 to node 127 gives 0x1e0b7f9e.
	const uint32_t id = (uint32_t(priority) << 24) | (uint32_t(service) << 16) | (uint32_t(destination & 0x7f) << 8)
			    | 0x80 | node;
	return transfer_frames(id, tid, signature, payload);
}

std::vector<kav::chip::CanWireFrame> transfer_frames(uint32_t can_id, uint8_t tid, uint64_t signature,
		const std::vector<uint8_t> &payload)
{
	std::vector<kav::chip::CanWireFrame> frames;
	kav::chip::CanWireFrame f;
	f.extended = true;
	f.id = can_id;
	// The tail byte has five bits for the transfer id, so a caller's running counter wraps here:
	// 33 is sent as 1.
	tid &= 0x1f;

	// Up to seven bytes fit beside the tail byte in one frame. Such a transfer carries no CRC, so
	// its signature has no effect; 0xc0 marks it as both start and end.
	if (payload.size() <= 7) {
		std::memcpy(f.data, payload.data(), payload.size());
		f.data[payload.size()] = uint8_t(0xc0 | tid);
		f.dlc = uint8_t(payload.size() + 1);
		frames.push_back(f);
		return frames;
	}

	const uint16_t crc = transfer_crc(signature, payload.data(), payload.size());
	// The CRC leads the body, low byte first, and covers the payload but not itself.
	std::vector<uint8_t> body = {uint8_t(crc), uint8_t(crc >> 8)};
	body.insert(body.end(), payload.begin(), payload.end());
	bool toggle = false;

	// A 20-byte payload makes a 22-byte body, cut into 7, 7, 7 and 1. With transfer id 5 the tails
	// are 0x85, 0x25, 0x05 and 0x65: start, alternating toggle, then end.
	for (size_t off = 0; off < body.size(); off += 7) {
		const size_t n = body.size() - off < 7 ? body.size() - off : 7;
		std::memcpy(f.data, body.data() + off, n);
		uint8_t tail = tid;
		tail |= off == 0 ? 0x80 : 0;
		tail |= off + n == body.size() ? 0x40 : 0;
		tail |= toggle ? 0x20 : 0;
		f.data[n] = tail;
		f.dlc = uint8_t(n + 1);
		frames.push_back(f);
		toggle = !toggle;
	}

	return frames;
}

} // namespace dronecan_sim

SimDronecanNode::SimDronecanNode(uint8_t node_id, uint32_t bitrate) : _node_id(node_id), _bitrate(bitrate)
{
	// The event keeps a raw pointer to this object, so the destructor has to cancel it before the
	// members go.
	_status_event.callback = on_status;
	_status_event.arg = this;
}

SimDronecanNode::~SimDronecanNode()
{
	kav::host::BigLockGuard lk(kav::host::big_lock());
	kav::host::event_cancel_locked(&_status_event);
}

void SimDronecanNode::start()
{
	kav::host::BigLockGuard lk(kav::host::big_lock());
	restart_locked();
}

void SimDronecanNode::queue_response(uint8_t service, uint8_t destination, uint8_t tid, uint64_t signature,
				     const std::vector<uint8_t> &payload)
{
	queue_locked(dronecan_sim::response_frames(30, service, _node_id, destination, tid, signature, payload));
}

// Silences the status until restart_locked schedules it again; SimParamNode uses the pair around
// its simulated restart.
void SimDronecanNode::pause_status_locked()
{
	kav::host::event_cancel_locked(&_status_event);
}

void SimDronecanNode::restart_locked()
{
	// Uptime is counted from here in microseconds, so a restart makes the reported uptime begin at
	// zero again.
	_started = kav::host::now();
	kav::host::event_schedule_locked(&_status_event, _started + 1000000);
}

void SimDronecanNode::on_status(void *arg)
{
	SimDronecanNode *self = static_cast<SimDronecanNode *>(arg);
	const uint64_t now = kav::host::now();
	const uint32_t uptime = uint32_t((now - self->_started) / 1000000);
	// uptime (u32), health (2 bits), mode (3), sub-mode (3), vendor code (u16)
	const std::vector<uint8_t> p = {uint8_t(uptime), uint8_t(uptime >> 8), uint8_t(uptime >> 16), uint8_t(uptime >> 24),
					uint8_t(((self->health & 3) << 6) | ((self->mode & 7) << 3)), 0, 0
				       };

	// A node without an id stays silent, but the event keeps running, so its status begins at the
	// first tick after an id is set. The seven-byte payload fits one frame, which is why signature
	// 0 will do.
	if (self->_node_id != 0) {
		self->queue_locked(dronecan_sim::message_frames(16, 341, self->_node_id, self->_tids[341]++, 0, p));
	}

	kav::host::event_schedule_locked(&self->_status_event, now + 1000000);
}

void SimDronecanNode::rx(const kav::chip::CanWireFrame &f, bool rate_ok)
{
	// a single-frame GetNodeInfo request (service 1, request bit) addressed to this node
	if (!rate_ok || !f.extended || f.remote || f.dlc != 1 || (f.id & 0x80) == 0 || (f.id & 0x8000) == 0
	    || ((f.id >> 16) & 0xff) != 1 || ((f.id >> 8) & 0x7f) != _node_id || (f.data[0] & 0xc0) != 0xc0) {
		// The request has no payload, so its one byte is the tail with start and end set. From
		// node 127 to node 30 at priority 30 the id is 0x1e019eff.
		return;
	}

	const uint64_t now = kav::host::now();
	const uint32_t uptime = uint32_t((now - _started) / 1000000);
	// NodeStatus, SoftwareVersion (the VCS commit set, the image CRC when known), HardwareVersion
	// (unique id, no certificate), then the name to the end
	std::vector<uint8_t> p = {uint8_t(uptime), uint8_t(uptime >> 8), uint8_t(uptime >> 16), uint8_t(uptime >> 24),
				  uint8_t(((health & 3) << 6) | ((mode & 7) << 3)), 0, 0, sw_major, sw_minor, uint8_t(image_crc ? 3 : 1)
				 };

	for (int i = 0; i < 4; i++) {
		p.push_back(uint8_t(kVcsCommit >> (8 * i)));
	}

	// The eight CRC bytes are sent even when the CRC is zero, so the later fields keep their
	// offsets; the flags byte tells whether it counts.
	for (int i = 0; i < 8; i++) {
		p.push_back(uint8_t(image_crc >> (8 * i)));
	}

	p.push_back(hw_major);
	p.push_back(hw_minor);

	// A unique id of another length than 16 is replaced by filler 0xa0 to 0xae with the node id
	// last, which keeps nodes with different ids apart.
	for (int i = 0; i < 16; i++) {
		p.push_back(unique_id.size() == 16 ? unique_id[i] : uint8_t(i == 15 ? _node_id : 0xa0 + i));
	}

	p.push_back(0);
	p.insert(p.end(), name.begin(), name.end());
	const uint8_t requester = uint8_t(f.id & 0x7f);
	// The request's transfer id is sent back so that the requester can match the answer.
	queue_response(1, requester, f.data[0] & 0x1f, dronecan_sim::kGetNodeInfoSignature, p);
	// SimUpdatableNode::rx compares this count before and after the call to see whether a request
	// was answered.
	node_info_requests++;
}

void SimDronecanNode::send_message(uint8_t priority, uint16_t type, uint64_t signature, const std::vector<uint8_t> &payload)
{
	kav::host::BigLockGuard lk(kav::host::big_lock());
	send_message_locked(priority, type, signature, payload);
}

void SimDronecanNode::send_message_locked(uint8_t priority, uint16_t type, uint64_t signature,
		const std::vector<uint8_t> &payload)
{
	// Transfer ids count per type, modulo 1024, so types 39 and 1063 would share a counter.
	queue_locked(dronecan_sim::message_frames(priority, type, _node_id, _tids[type % 1024]++, signature, payload));
}

void SimDronecanNode::queue_locked(const std::vector<kav::chip::CanWireFrame> &frames)
{
	// A transfer is appended whole, so its frames stay in order and next to each other. Without a
	// wire they wait in the queue.
	_out.insert(_out.end(), frames.begin(), frames.end());

	if (_wire) {
		_wire->kick_locked();
	}
}

bool SimDronecanNode::tx_head(kav::chip::CanWireFrame &f)
{
	if (_out.empty()) {
		return false;
	}

	// The frame is only copied here; it stays at the head until tx_done reports Ok.
	f = _out.front();
	return true;
}

void SimDronecanNode::tx_done(TxResult r)
{
	// After any other result the frame stays first and is offered again, so later frames can't
	// overtake it.
	if (r == TxResult::Ok) {
		_out.pop_front();
	}
}

} // namespace kav::devices
