// The simulated CAN bus (see kav_devices/can_bus.h).

#include <kav_devices/can_bus.h>

#include <algorithm>
#include <cerrno>

namespace kav::devices
{

using kav::chip::CanBusNode;
using kav::chip::CanWireFrame;

CanBus::CanBus(const char *name, uint32_t bitrate) : _name(name), _bitrate(bitrate)
{
	_end.callback = on_end;
	_end.arg = this;
}

CanBus::~CanBus()
{
	kav::host::BigLockGuard lk(kav::host::big_lock());
	// The event holds a pointer to this bus, so it must not outlive it.
	kav::host::event_cancel_locked(&_end);

	if (_log) {
		fclose(_log);
	}
}

void CanBus::attach(CanBusNode *node)
{
	kav::host::BigLockGuard lk(kav::host::big_lock());
	_nodes.push_back(node);
	// The new node may already have a frame waiting; on an idle bus it starts now.
	kick_locked();
}

void CanBus::detach(CanBusNode *node)
{
	kav::host::BigLockGuard lk(kav::host::big_lock());
	_nodes.erase(std::remove(_nodes.begin(), _nodes.end(), node), _nodes.end());

	if (_sender == node) {
		// The frame in flight loses its sender. The bus stays busy until its end, but end_locked()
		// then delivers and counts nothing.
		_sender = nullptr;
	}
}

int CanBus::open_log(const std::string &path)
{
	// The new file is opened first, so a failure leaves the current log in use.
	FILE *f = fopen(path.c_str(), "w");

	if (!f) {
		return -errno;
	}

	kav::host::BigLockGuard lk(kav::host::big_lock());

	if (_log) {
		fclose(_log);
	}

	_log = f;
	return 0;
}

// The lower key wins, as a dominant 0 does on the wire. Standard id 0x100 gives 0x20000000; an
// extended frame with the same base gives at least 0x20180000, because its SRR and IDE bits are
// set, and so loses.
uint64_t CanBus::arbitration_key(const CanWireFrame &f)
{
	// The bits in wire order: base id, RTR or SRR, IDE, then the extension and RTR.
	if (f.extended) {
		const uint64_t base = (f.id >> 18) & 0x7ff;
		return (base << 21) | (1ull << 20) | (1ull << 19) | (uint64_t(f.id & 0x3ffff) << 1) | (f.remote ? 1 : 0);
	}

	return (uint64_t(f.id & 0x7ff) << 21) | (uint64_t(f.remote ? 1 : 0) << 20);
}

unsigned CanBus::frame_bits(const CanWireFrame &f)
{
	// The longest frame before stuffing, extended with 8 data bytes, puts 118 bits here.
	uint8_t bits[160];
	unsigned n = 0;
	auto put = [&](uint32_t v, int count) {
		for (int i = count - 1; i >= 0; i--) {
			bits[n++] = (v >> i) & 1;
		}
	};

	const unsigned dlc = f.dlc > 8 ? 8 : f.dlc;
	put(0, 1);   // start of frame

	if (f.extended) {
		put(f.id >> 18, 11);
		put(1, 1);   // SRR
		put(1, 1);   // IDE
		put(f.id & 0x3ffff, 18);
		put(f.remote, 1);
		put(0, 2);   // r1, r0

	} else {
		put(f.id, 11);
		put(f.remote, 1);
		put(0, 2);   // IDE, r0
	}

	put(f.dlc, 4);

	if (!f.remote) {
		for (unsigned i = 0; i < dlc; i++) {
			put(f.data[i], 8);
		}
	}

	uint32_t crc = 0;

	// CAN's 15-bit CRC over all bits so far, start of frame included and stuff bits left out.
	for (unsigned i = 0; i < n; i++) {
		const bool next = bits[i] ^ ((crc >> 14) & 1);
		crc = (crc << 1) & 0x7fff;

		if (next) {
			crc ^= 0x4599;
		}
	}

	put(crc, 15);

	// A bit of the other level after five equal ones, from the start of frame to the end of the CRC.
	unsigned stuff = 0, run = 1;
	uint8_t level = bits[0];

	for (unsigned i = 1; i < n; i++) {
		if (bits[i] == level) {
			run++;

		} else {
			level = bits[i];
			run = 1;
		}

		if (run == 5) {
			stuff++;
			// The stuff bit counts as the first of a new run. A frame of 34 zero bits gets 6 of
			// them, and with the 13 fixed bits below comes to 53.
			level = !level;
			run = 1;
		}
	}

	return n + stuff + 1 + 2 + 7 + 3;   // CRC delimiter, ACK slot and delimiter, end of frame, interframe
}

void CanBus::kick_locked()
{
	if (!_busy) {
		start_locked();
	}
}

void CanBus::start_locked()
{
	_sender = nullptr;
	uint64_t best = UINT64_MAX;

	for (CanBusNode *node : _nodes) {
		CanWireFrame f;

		if (node->bitrate() != 0 && node->tx_head(f)) {
			const uint64_t key = arbitration_key(f);

			// With equal keys, the node attached first wins.
			if (key < best) {
				best = key;
				_sender = node;
				_frame = f;
			}
		}
	}

	if (!_sender) {
		// Left idle until an attach or kick_locked() starts the bus again.
		_busy = false;
		return;
	}

	// The winner asked last decides which frame its model has in flight.
	_sender->tx_head(_frame);
	_busy = true;
	const uint32_t rate = _sender->bitrate();
	// Rounded up to whole microseconds: 53 bits at 800000 bit/s take 66.25 us, so 67. The rate
	// can't be 0 here, because such nodes were passed over above.
	const uint64_t us = (uint64_t(frame_bits(_frame)) * 1000000u + rate - 1) / rate;
	kav::host::event_schedule_locked(&_end, kav::host::now() + us);
}

void CanBus::on_end(void *arg)
{
	static_cast<CanBus *>(arg)->end_locked();
}

void CanBus::end_locked()
{
	CanBusNode *sender = _sender;
	_sender = nullptr;

	if (sender) {
		const bool sender_ok = sender->bitrate() == _bitrate;
		bool mismatch = !sender_ok;
		bool acked = false;

		// The outcome is settled before any node is told, so all receivers get the same verdict.
		// One active node at another rate spoils the frame for everyone.
		for (CanBusNode *node : _nodes) {
			if (node != sender && node->bitrate() != 0) {
				if (node->bitrate() != _bitrate) {
					mismatch = true;

				} else {
					acked = true;
				}
			}
		}

		for (CanBusNode *node : _nodes) {
			if (node != sender && node->bitrate() != 0) {
				node->rx(_frame, !mismatch);
			}
		}

		if (mismatch) {
			_errors++;
			sender->tx_done(CanBusNode::TxResult::Error);

		} else if (!acked) {
			// Reached when no other node is active, so nobody received the frame.
			sender->tx_done(CanBusNode::TxResult::NoAck);

		} else {
			_frames++;
			log_locked(_frame);
			sender->tx_done(CanBusNode::TxResult::Ok);
		}
	}

	// Runs after tx_done(), so the sender's next or repeated frame can compete at once.
	start_locked();
}

void CanBus::log_locked(const CanWireFrame &f)
{
	if (!_log) {
		return;
	}

	const uint64_t t = kav::host::now();
	// Time is in seconds with six decimals: 1234567 us is written as (1.234567).
	fprintf(_log, "(%llu.%06llu) %s ", (unsigned long long)(t / 1000000), (unsigned long long)(t % 1000000), _name.c_str());
	fprintf(_log, f.extended ? "%08X#" : "%03X#", unsigned(f.id));

	if (f.remote) {
		fputc('R', _log);

	} else {
		for (unsigned i = 0; i < f.dlc && i < 8; i++) {
			fprintf(_log, "%02X", f.data[i]);
		}
	}

	fputc('\n', _log);
	fflush(_log);
}

} // namespace kav::devices
