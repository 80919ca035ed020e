// Simulated updatable DroneCAN node (see kav_devices/sim_updatable_node.h).

#include <kav_devices/sim_updatable_node.h>

#include <cstdio>
#include <cstring>

namespace kav::devices
{

namespace dronecan_sim
{

// Simulates a node that obtains its id from an allocation server and then updates its firmware
// over the bus. While it has no id, on_timer repeats the allocation request, and the server's
// answers in transfer move it on part by part. A firmware offer starts a chain in which every full
// block received triggers the next read, until finish_image_locked checks the image and takes over
// its version. One timer serves both phases, as allocation retry and as read timeout. rx rebuilds
// transfers and checks their CRC before transfer acts on them.
uint64_t image_crc(const std::vector<uint8_t> &image, size_t crc_at)
{
	uint64_t crc = ~0ull;

	for (size_t i = 0; i < image.size(); i++) {
		// The stored CRC can't cover itself, so its eight bytes count as zero: with crc_at 8,
		// these are bytes 8 to 15.
		const uint8_t b = i >= crc_at && i < crc_at + 8 ? 0 : image[i];
		// Top bit first, starting from all ones and inverted at the end.
		crc ^= uint64_t(b) << 56;

		for (int k = 0; k < 8; k++) {
			crc = (crc & (1ull << 63)) ? (crc << 1) ^ 0x42F0E1EBA9EA3693ull : crc << 1;
		}
	}

	return ~crc;
}

} // namespace dronecan_sim

namespace
{

uint64_t le(const std::vector<uint8_t> &p, size_t at, int bytes)
{
	uint64_t v = 0;

	// Goes from the highest byte down, so 34 12 in hex reads as 0x1234. There is no bounds check:
	// the caller must make sure that at + bytes stays within p.
	for (int i = bytes - 1; i >= 0; i--) {
		v = (v << 8) | p[at + size_t(i)];
	}

	return v;
}

} // namespace

SimUpdatableNode::SimUpdatableNode(const std::vector<uint8_t> &uid, uint32_t bitrate) : SimDronecanNode(0, bitrate)
{
	name = "org.kav.sim_updatable";
	unique_id = uid;
	// Cut or zero-filled to 16 bytes, because the allocation code indexes and compares up to that
	// length.
	unique_id.resize(16);
	sw_major = 1;
	sw_minor = 0;
	hw_major = 4;
	hw_minor = 1;
	image_crc = 0x5a5a5a5a5a5a5a5aull;   // the image it came with
	_timer.callback = on_timer;
	_timer.arg = this;
}

SimUpdatableNode::~SimUpdatableNode()
{
	kav::host::BigLockGuard lk(kav::host::big_lock());
	kav::host::event_cancel_locked(&_timer);
}

void SimUpdatableNode::start_node()
{
	// start() takes the big lock itself, so it runs before the guard below.
	start();
	kav::host::BigLockGuard lk(kav::host::big_lock());
	kav::host::event_schedule_locked(&_timer, kav::host::now() + kRequestPeriodUs / 2);
}

void SimUpdatableNode::on_timer(void *arg)
{
	SimUpdatableNode *self = static_cast<SimUpdatableNode *>(arg);

	if (self->node_id() == 0) {
		// the first part again: the server lost track, or never heard
		self->_uid_sent = 0;
		self->send_allocation_locked(true);
		// Rearmed on every run, so requests go on until transfer sets an id and cancels the timer.
		kav::host::event_schedule_locked(&self->_timer, kav::host::now() + kRequestPeriodUs);

	} else if (self->_reading) {
		// Counts timeouts in a row, since an arriving block resets it. The one that reaches
		// kReadAttempts ends the update without another read.
		if (++self->_attempts >= kReadAttempts) {
			fprintf(stderr, "sim_updatable_node %u: no answer from the file server, update abandoned\n", self->node_id());
			self->_reading = false;
			self->mode = 0;
			return;
		}

		// _image has not grown, so this asks for the same offset again, and it also rearms the
		// timer.
		self->send_read_locked();
	}
}

void SimUpdatableNode::send_allocation_locked(bool first)
{
	// node_id (7 bits, none preferred) and first_part_of_unique_id, then up to 6 bytes of the id
	const size_t n = 16 - _uid_sent < 6 ? 16 - _uid_sent : 6;
	std::vector<uint8_t> p(1 + n);
	// Bit 0 marks the first part; the seven bits above it stay zero for no preferred node id.
	p[0] = uint8_t(first ? 1 : 0);

	// With the server's answers between them, the parts hold bytes 0 to 5, 6 to 11 and 12 to 15.
	for (size_t i = 0; i < n; i++) {
		p[1 + i] = unique_id[_uid_sent + i];
	}

	// anonymous: a discriminator from the payload's CRC, the type's low 2 bits, source 0
	const uint16_t disc = uint16_t(dronecan_sim::transfer_crc(dronecan_sim::kAllocationSignature, p.data(), p.size()) & 0x3fff);
	const uint32_t id = (30u << 24) | (uint32_t(disc) << 10) | (1u << 8);
	// At most seven bytes, so it fits the single frame an anonymous sender is limited to, and
	// signature 0 has no effect.
	queue_locked(dronecan_sim::transfer_frames(id, _alloc_tid++, 0, p));
}

void SimUpdatableNode::send_read_locked()
{
	// offset (uint40), then the path to the end
	const uint64_t offset = _image.size();
	std::vector<uint8_t> p;

	// The offset is the number of bytes received so far, low byte first, so blocks are requested
	// strictly in order.
	for (int i = 0; i < 5; i++) {
		p.push_back(uint8_t(offset >> (8 * i)));
	}

	p.insert(p.end(), _path.begin(), _path.end());
	const uint32_t id = (30u << 24) | (48u << 16) | 0x8000 | (uint32_t(_server) << 8) | 0x80 | node_id();
	queue_locked(dronecan_sim::transfer_frames(id, _request_tid++, dronecan_sim::kFileReadSignature, p));
	// Cancelled first so that the timeout runs from the latest request.
	kav::host::event_cancel_locked(&_timer);
	kav::host::event_schedule_locked(&_timer, kav::host::now() + kReadTimeoutUs);
}

uint64_t SimUpdatableNode::signature_of(uint32_t can_id) const
{
	// Zero stands for a transfer this node doesn't handle, and rx uses it as a filter.
	if (can_id & 0x80) {
		const uint8_t service = uint8_t(can_id >> 16);
		return service == 40 ? dronecan_sim::kBeginFirmwareUpdateSignature :
		       service == 48 ? dronecan_sim::kFileReadSignature : 0;
	}

	return ((can_id >> 8) & 0xffff) == 1 ? dronecan_sim::kAllocationSignature : 0;
}

void SimUpdatableNode::rx(const kav::chip::CanWireFrame &f, bool rate_ok)
{
	const uint32_t answered = node_info_requests;
	SimDronecanNode::rx(f, rate_ok);

	if (node_info_requests != answered) {
		fprintf(stderr, "sim_updatable_node %u: GetNodeInfo answered as %u.%u\n", node_id(), sw_major, sw_minor);
	}

	if (!rate_ok || !f.extended || f.remote || f.dlc < 1) {
		return;
	}

	// what this node takes: Allocation messages from a server, and services addressed to it
	const uint32_t id = f.id;
	const bool service = id & 0x80;

	// Source 0 is an anonymous sender, such as another node asking for an id, so its Allocation
	// messages are passed over. Services are ignored as long as this node has no id.
	if (service ? ((id >> 8) & 0x7f) != node_id() || node_id() == 0 : (id & 0x7f) == 0 || ((id >> 8) & 0xffff) != 1) {
		return;
	}

	if (signature_of(id) == 0) {
		return;
	}

	const uint8_t tail = f.data[f.dlc - 1];
	const bool start = tail & 0x80, end = tail & 0x40, toggle = tail & 0x20;
	const std::vector<uint8_t> bytes(f.data, f.data + f.dlc - 1);

	if (start && end) {
		// A new start replaces whatever was half assembled under the same id.
		_incoming.erase(id);
		transfer(id, uint8_t(tail & 0x1f), bytes);
		return;
	}

	auto it = _incoming.find(id);

	if (start) {
		// Transfers are kept by CAN id, so those from different senders can interleave. The stored
		// toggle is the one expected next, and the second frame has it set.
		_incoming[id] = Incoming{uint8_t(tail & 0x1f), true, bytes};
		return;
	}

	if (it == _incoming.end() || it->second.tid != (tail & 0x1f) || it->second.toggle != toggle) {
		_bad++;
		_incoming.erase(id);
		return;
	}

	Incoming &in = it->second;
	in.bytes.insert(in.bytes.end(), bytes.begin(), bytes.end());
	in.toggle = !in.toggle;

	// The largest expected transfer is a file block: 2 CRC bytes, 2 of error and 256 of data make
	// 260.
	if (in.bytes.size() > 300) {
		_bad++;
		_incoming.erase(it);
		return;
	}

	if (end) {
		// Moved out before the erase, because in refers to the map entry and is gone after it.
		const std::vector<uint8_t> body = std::move(in.bytes);
		_incoming.erase(it);

		if (body.size() < 2) {
			_bad++;
			return;
		}

		const uint16_t crc = uint16_t(body[0] | (body[1] << 8));
		const std::vector<uint8_t> payload(body.begin() + 2, body.end());

		if (dronecan_sim::transfer_crc(signature_of(id), payload.data(), payload.size()) != crc) {
			_bad++;
			return;
		}

		transfer(id, uint8_t(tail & 0x1f), payload);
	}
}

void SimUpdatableNode::transfer(uint32_t id, uint8_t tid, const std::vector<uint8_t> &p)
{
	const uint8_t source = uint8_t(id & 0x7f);

	if (!(id & 0x80)) {
		// the server's answer: our unique id so far, with the node id once complete
		if (node_id() != 0 || p.empty() || p.size() - 1 > 16
		    || std::memcmp(p.data() + 1, unique_id.data(), p.size() - 1) != 0) {
			// An answer whose bytes differ from our unique id belongs to another node's
			// allocation.
			return;
		}

		// The node id sits above the flag bit, so a first byte of 0x54 means node 42.
		const uint8_t given = uint8_t(p[0] >> 1);

		// The id counts only when all 16 bytes have been echoed, since nodes may share the first
		// part.
		if (p.size() - 1 == 16 && given != 0) {
			set_node_id_locked(given);
			kav::host::event_cancel_locked(&_timer);
			fprintf(stderr, "sim_updatable_node: node id %u from node %u\n", given, source);
			return;
		}

		// The echoed length tells how much the server holds, so the next part starts there: after
		// 6 bytes, at byte 6.
		_uid_sent = uint8_t(p.size() - 1);
		send_allocation_locked(false);
		return;
	}

	const uint8_t service = uint8_t(id >> 16);
	const bool request = id & 0x8000;

	if (service == 40 && request && !p.empty()) {
		// BeginFirmwareUpdate: accepted (error 0), then the image is read from the named server
		_server = p[0] != 0 ? p[0] : source;
		_path.assign(p.begin() + 1, p.end());
		fprintf(stderr, "sim_updatable_node %u: firmware update offered by node %u: %s\n", node_id(), source, _path.c_str());
		const uint32_t rid = (30u << 24) | (40u << 16) | (uint32_t(source) << 8) | 0x80 | node_id();
		// The one-byte answer goes out under the request's transfer id, ahead of the first read.
		queue_locked(dronecan_sim::transfer_frames(rid, tid, 0, {0}));

		// An offer repeated during a download is answered again but keeps the bytes already read.
		if (!_reading) {
			_reading = true;
			_image.clear();
			_attempts = 0;
			mode = 3;   // software update
			send_read_locked();
		}

		return;
	}

	if (service == 48 && !request && _reading && source == _server && p.size() >= 2) {
		const int16_t error = int16_t(p[0] | (p[1] << 8));

		if (error != 0) {
			fprintf(stderr, "sim_updatable_node %u: file read error %d, update abandoned\n", node_id(), error);
			_reading = false;
			mode = 0;
			kav::host::event_cancel_locked(&_timer);
			return;
		}

		_image.insert(_image.end(), p.begin() + 2, p.end());
		_attempts = 0;

		// A full block means more may follow and a shorter one is the end, so a 512-byte image
		// takes three reads, the last one empty. Reaching 1 MiB ends the reading too.
		if (p.size() - 2 == 256 && _image.size() < (1u << 20)) {
			send_read_locked();
			return;
		}

		kav::host::event_cancel_locked(&_timer);
		finish_image_locked();
	}
}

void SimUpdatableNode::finish_image_locked()
{
	_reading = false;
	mode = 0;

	// The descriptor is looked for at multiples of 8 and must have 40 bytes left, which keeps the
	// reads below within the image.
	for (size_t at = 0; at + 40 <= _image.size(); at += 8) {
		if (le(_image, at, 8) != dronecan_sim::kAppDescriptorSignature) {
			continue;
		}

		const uint64_t crc = le(_image, at + 8, 8);
		const uint32_t size = uint32_t(le(_image, at + 16, 4));
		const uint16_t board = uint16_t(le(_image, at + 26, 2));

		// The size must equal what was received, so a truncated image fails here. The first
		// descriptor found decides: a mismatch ends the search.
		if (size != _image.size() || board != kBoardId || dronecan_sim::image_crc(_image, at + 8) != crc) {
			break;
		}

		// Changed only after all checks pass, so a refused image leaves the old version and CRC
		// being reported.
		sw_major = _image[at + 24];
		sw_minor = _image[at + 25];
		image_crc = crc;
		_updates++;
		fprintf(stderr, "sim_updatable_node %u: image of %zu bytes, CRC %016llx good, restarting as %u.%u\n", node_id(),
			_image.size(), (unsigned long long)crc, sw_major, sw_minor);
		// Restarts the uptime and the status timing; the node id is kept, so no new allocation
		// follows.
		restart_locked();
		return;
	}

	fprintf(stderr, "sim_updatable_node %u: image of %zu bytes refused\n", node_id(), _image.size());
}

} // namespace kav::devices
