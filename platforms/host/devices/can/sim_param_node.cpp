// Simulated DroneCAN node with parameters (see kav_devices/sim_param_node.h).

#include <kav_devices/sim_param_node.h>
#include <kav_devices/sim_can_esc.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

namespace kav::devices
{

namespace
{

// Simulates a node whose parameters can be read, set, saved, erased and reloaded over DroneCAN.
// Frames enter rx, which rebuilds one request at a time and passes it to request; that handles
// save, erase and restart itself and leaves parameter access to get_set. Changes stay in _params
// until a save writes them to the file, and load brings the file back at construction and after a
// simulated restart. During that restart _restarting makes the node deaf and its status is paused,
// until on_restart ends both.
constexpr uint8_t kRestartNode = 5, kExecuteOpcode = 10, kGetSet = 11;
constexpr uint64_t kRestartNodeSignature = 0x569e05394a3017f0ull;
constexpr uint64_t kExecuteOpcodeSignature = 0x3b131ac5eb69d2cdull;
constexpr uint64_t kGetSetSignature = 0xa7b622f939d1a4d5ull;
constexpr uint64_t kRestartMagic = 0xacce551b1eull;
// Counts the payload alone; rx allows two more bytes for the transfer CRC.
constexpr size_t kMaxRequest = 223;

uint64_t signature_of(uint8_t service)
{
	// Any other service falls through to the RestartNode signature, so callers must filter first,
	// as rx does.
	return service == kGetSet ? kGetSetSignature : service == kExecuteOpcode ? kExecuteOpcodeSignature :
	       kRestartNodeSignature;
}

// A Value (3-bit tag) or NumericValue (2-bit tag) of a parameter's kind.
void put_value(dronecan_sim::Bits &b, uint8_t kind, double v, bool numeric)
{
	// The kind doubles as the union tag: 1 integer, 2 float, 3 boolean. Kind 0 writes the tag
	// alone, which is an empty value.
	b.put(kind, numeric ? 2 : 3);

	if (kind == 1) {
		b.put(uint64_t(int64_t(std::llround(v))), 64);

	} else if (kind == 2) {
		const float f = float(v);
		uint32_t u;
		// Copies the bit pattern of the float, where a cast would convert its value.
		std::memcpy(&u, &f, 4);
		b.put(u, 32);

	} else if (kind == 3) {
		b.put(v != 0 ? 1 : 0, 8);
	}
}

} // namespace

SimParamNode::SimParamNode(uint32_t bitrate, const std::string &file) : SimDronecanNode(kNodeId, bitrate), _file(file)
{
	name = "org.kav.sim_param_node";
	_restart_event.callback = on_restart;
	_restart_event.arg = this;
	// The position in this table is the index GetSet uses, so index 2 is CTL_BITRATE; reordering
	// the rows changes what clients see.
	_params = {
		{"ESC_INDEX", 1, 0, 0, 0, 15},
		{"LED_BRIGHTNESS", 2, 0.5, 0.5, 0, 1},
		{"CTL_BITRATE", 1, 1000000, 1000000, 125000, 1000000},
		{"TELEM_ENABLE", 3, 1, 1, 0, 1},
	};
	// Must follow the table, since load only fills in entries that already exist.
	load();
}

SimParamNode::~SimParamNode()
{
	kav::host::BigLockGuard lk(kav::host::big_lock());
	kav::host::event_cancel_locked(&_restart_event);
}

SimParamNode *SimParamNode::attach(CanBus &bus, uint32_t bitrate, const std::string &root)
{
	SimParamNode *n = new (std::nothrow) SimParamNode(bitrate, root + "/can_node_30.params");

	if (n == nullptr) {
		return nullptr;
	}

	// The wire is set before the node starts, so that queued frames have something to kick.
	n->set_wire(&bus);
	bus.attach(n);
	n->start_node();
	return n;
}

void SimParamNode::start_node()
{
	start();
}

void SimParamNode::load()
{
	// Defaults come first, so a missing file or a name absent from it leaves the default, and
	// unsaved changes vanish on a restart.
	for (Param &p : _params) {
		p.value = p.def;
	}

	FILE *f = fopen(_file.c_str(), "r");

	if (f == nullptr) {
		return;
	}

	char key[32];
	double v;

	// The width 31 leaves room for the terminator in key. Reading stops at the first pair that
	// doesn't parse, and unknown names are skipped.
	while (fscanf(f, "%31s %lf", key, &v) == 2) {
		for (Param &p : _params) {
			if (strcmp(p.name, key) == 0) {
				p.value = v;
			}
		}
	}

	fclose(f);
}

bool SimParamNode::save() const
{
	// Written beside the real file and renamed at the end, so a failed write leaves the previous
	// parameters in place.
	const std::string tmp = _file + ".tmp";
	FILE *f = fopen(tmp.c_str(), "w");

	if (f == nullptr) {
		return false;
	}

	bool ok = true;

	for (const Param &p : _params) {
		// Nine significant digits are enough to bring a 32-bit float back exactly.
		ok = fprintf(f, "%s %.9g\n", p.name, p.value) > 0 && ok;
	}

	// Buffered data may reach the disk only on closing, so a failure here counts as a failed save.
	ok = fclose(f) == 0 && ok;
	return ok && rename(tmp.c_str(), _file.c_str()) == 0;
}

void SimParamNode::on_restart(void *arg)
{
	SimParamNode *self = static_cast<SimParamNode *>(arg);
	self->_restarting = false;
	// A request half received before the restart is forgotten.
	self->_receiving = false;
	self->load();
	self->_restarts++;
	self->restart_locked();
}

void SimParamNode::rx(const kav::chip::CanWireFrame &f, bool rate_ok)
{
	if (_restarting) {
		return;
	}

	// The base class answers GetNodeInfo; that service is then dropped by the check further down.
	SimDronecanNode::rx(f, rate_ok);

	// a service request (service and request bits) to this node
	if (!rate_ok || !f.extended || f.remote || f.dlc < 1 || (f.id & 0x80) == 0 || (f.id & 0x8000) == 0
	    || ((f.id >> 8) & 0x7f) != node_id()) {
		return;
	}

	const uint8_t service = uint8_t(f.id >> 16);

	if (service != kGetSet && service != kExecuteOpcode && service != kRestartNode) {
		return;
	}

	const uint8_t tail = f.data[f.dlc - 1];
	const bool start = tail & 0x80, end = tail & 0x40, toggle = tail & 0x20;
	const uint8_t tid = tail & 0x1f;
	const std::vector<uint8_t> bytes(f.data, f.data + f.dlc - 1);

	if (start && end) {
		_receiving = false;

		// A single frame must have its toggle clear, and it has no CRC to check.
		if (!toggle) {
			request(service, uint8_t(f.id & 0x7f), tid, bytes);
		}

		return;
	}

	if (start) {
		// The first frame must hold at least the two CRC bytes, which are read from the front of
		// _buf at the end.
		_receiving = !toggle && bytes.size() >= 2;
		_rx_id = f.id;
		_rx_tid = tid;
		// The second frame of a transfer carries a set toggle, and it alternates from there.
		_rx_toggle = true;
		_buf = bytes;
		return;
	}

	// There is one buffer, so a lost or repeated frame, or one from another transfer, drops the
	// request until the next start frame.
	if (!_receiving || f.id != _rx_id || tid != _rx_tid || toggle != _rx_toggle || _buf.size() + bytes.size() > 2 + kMaxRequest) {
		_receiving = false;
		return;
	}

	_buf.insert(_buf.end(), bytes.begin(), bytes.end());
	_rx_toggle = !_rx_toggle;

	if (end) {
		_receiving = false;
		const uint16_t crc = uint16_t(_buf[0] | (_buf[1] << 8));
		const std::vector<uint8_t> payload(_buf.begin() + 2, _buf.end());

		if (dronecan_sim::transfer_crc(signature_of(service), payload.data(), payload.size()) == crc) {
			request(service, uint8_t(f.id & 0x7f), tid, payload);
		}
	}
}

void SimParamNode::request(uint8_t service, uint8_t source, uint8_t tid, const std::vector<uint8_t> &payload)
{
	dronecan_sim::Bits b;
	size_t pos = 0;

	if (service == kGetSet) {
		get_set(source, tid, payload);
		return;
	}

	if (service == kExecuteOpcode) {
		const uint64_t opcode = dronecan_sim::get_bits(payload, pos, 8);
		bool ok = false;

		if (opcode == 0) {
			ok = save();

		} else if (opcode == 1) {
			// Having no file to remove counts as success. The values in memory stay as they are
			// until the next load.
			ok = std::remove(_file.c_str()) == 0 || errno == ENOENT;
		}

		b.put(0, 48);
		b.put(ok ? 1 : 0, 1);
		queue_response(kExecuteOpcode, source, tid, kExecuteOpcodeSignature, b.bytes());
		return;
	}

	// RestartNode: answered, then off the bus for a while
	const bool ok = payload.size() >= 5 && dronecan_sim::get_bits(payload, pos, 40) == kRestartMagic;
	b.put(ok ? 1 : 0, 1);
	// The answer is queued before the node goes deaf; _restarting stops reception here, not the
	// frames already queued.
	queue_response(kRestartNode, source, tid, kRestartNodeSignature, b.bytes());

	if (ok) {
		_restarting = true;
		pause_status_locked();
		kav::host::event_schedule_locked(&_restart_event, kav::host::now() + kRestartUs);
	}
}

void SimParamNode::get_set(uint8_t source, uint8_t tid, const std::vector<uint8_t> &payload)
{
	size_t pos = 0;
	// The index is 13 bits and the value tag the next 3, so the value itself starts on a byte
	// boundary.
	const size_t index = size_t(dronecan_sim::get_bits(payload, pos, 13));
	const uint8_t kind = uint8_t(dronecan_sim::get_bits(payload, pos, 3));
	double value = 0;

	if (kind == 1) {
		value = double(int64_t(dronecan_sim::get_bits(payload, pos, 64)));

	} else if (kind == 2) {
		const uint32_t u = uint32_t(dronecan_sim::get_bits(payload, pos, 32));
		float f;
		std::memcpy(&f, &u, 4);
		value = f;

	} else if (kind == 3) {
		value = double(dronecan_sim::get_bits(payload, pos, 8));

	} else if (kind == 4) {
		pos += 8 * (1 + dronecan_sim::get_bits(payload, pos, 8));
	}

	std::string key;

	// The name has no length field: it is whatever whole bytes remain.
	while (pos + 8 <= payload.size() * 8) {
		key += char(dronecan_sim::get_bits(payload, pos, 8));
	}

	Param *p = nullptr;

	for (size_t i = 0; i < _params.size() && p == nullptr; i++) {
		// A name takes precedence, and the index counts only when the name is empty.
		if (key.empty() ? i == index : key == _params[i].name) {
			p = &_params[i];
		}
	}

	// a value of the parameter's kind sets it, clamped to its range
	if (p != nullptr && kind == p->kind) {
		// LED_BRIGHTNESS set to 1.7 becomes 1, and NaN becomes the minimum because fmax ignores
		// it. An empty value or one of another kind makes the request a plain read; either way the
		// reply shows the value now held.
		p->value = kind == 3 ? (value != 0 ? 1 : 0) : std::fmin(std::fmax(value, p->min), p->max);
	}

	dronecan_sim::Bits b;

	if (p == nullptr) {
		b.put(0, 5 + 3 + 5 + 3 + 6 + 2 + 6 + 2);   // every value empty, no name
		queue_response(kGetSet, source, tid, kGetSetSignature, b.bytes());
		return;
	}

	const bool ranged = p->kind != 3;
	// Five padding bits and the 3-bit tag fill a byte; for the limits below it is six and two.
	b.put(0, 5);
	put_value(b, p->kind, p->value, false);
	b.put(0, 5);
	put_value(b, p->kind, p->def, false);
	b.put(0, 6);
	// A boolean has no range, so its maximum and minimum go out as empty values.
	put_value(b, ranged ? p->kind : 0, p->max, true);
	b.put(0, 6);
	put_value(b, ranged ? p->kind : 0, p->min, true);

	for (const char *c = p->name; *c != '\0'; c++) {
		b.put(uint8_t(*c), 8);
	}

	queue_response(kGetSet, source, tid, kGetSetSignature, b.bytes());
}

} // namespace kav::devices
