/*
 * Keeps both directions of a reliable stream in order, using 16-bit sequence numbers that wrap.
 * Output moves from _waiting to _sent, where it is numbered, and stays there for resending until
 * an ACKNACK passes it. Input goes into a ring of slots chosen by number and leaves in order
 * through next_deliverable.
 */
#include "reliable_streams.h"

namespace xrce_agent
{

void ReliableOutput::reset()
{
	_sent.clear();
	_waiting.clear();
	_next_seq = 0;
}

bool ReliableOutput::push(std::vector<uint8_t> body)
{
	if (_waiting.size() >= MAX_WAITING) {
		return false;
	}

	_waiting.push_back(std::move(body));
	return true;
}

void ReliableOutput::take_sendable(std::vector<Out> *out)
{
	// Numbers are given here, so a body that push refused leaves no gap. Appending to the deque
	// does not move its entries, so the pointers in out hold until acknack or reset removes them.
	while (_sent.size() < WINDOW && !_waiting.empty()) {
		_sent.push_back(Entry{_next_seq, std::move(_waiting.front())});
		_waiting.pop_front();
		_next_seq = uint16_t(_next_seq + 1);
		out->push_back(Out{_sent.back().seq, &_sent.back().body});
	}
}

void ReliableOutput::acknack(const AckNack &a, std::vector<Out> *out)
{
	// an acknowledgement of more than was sent is ignored
	if (seq_newer(a.first_unacked, _next_seq)) {
		return;
	}

	while (!_sent.empty() && seq_newer(a.first_unacked, _sent.front().seq)) {
		_sent.pop_front();
	}

	for (const Entry &e : _sent) {
		// Bit i stands for first_unacked + i: with first_unacked 5 and bitmap 0b101, messages 5
		// and 7 go again if still held.
		const uint16_t i = uint16_t(e.seq - a.first_unacked);

		if (i < 16 && (a.nack_bitmap & (1u << i))) {
			out->push_back(Out{e.seq, &e.body});
		}
	}
}

Heartbeat ReliableOutput::heartbeat(uint8_t stream_id) const
{
	// An empty range, with last one before first: after a reset, 0 and 65535.
	if (_sent.empty()) {
		return Heartbeat{_next_seq, uint16_t(_next_seq - 1), stream_id};
	}

	return Heartbeat{_sent.front().seq, _sent.back().seq, stream_id};
}

void ReliableInput::reset()
{
	_next = 0;
	_known = false;

	for (uint16_t i = 0; i < WINDOW; i++) {
		_filled[i] = false;
		_slots[i].clear();
	}
}

bool ReliableInput::receive(uint16_t seq, const uint8_t *msg, size_t len)
{
	// The unsigned wrap rejects old numbers too: with _next 5, seq 4 gives 65535.
	const uint16_t ahead = uint16_t(seq - _next);

	if (ahead >= WINDOW) {
		return false; // old, or too far ahead
	}

	if (!_known || seq_newer(seq, _last_known)) {
		_last_known = seq;
		_known = true;
	}

	// The 16 numbers of a window fall in 16 different slots, even across the wrap, so a filled
	// slot means a duplicate.
	const size_t slot = seq % WINDOW;

	if (_filled[slot]) {
		return false;
	}

	_slots[slot].assign(msg, msg + len);
	_filled[slot] = true;
	return true;
}

bool ReliableInput::next_deliverable(std::vector<uint8_t> *out)
{
	const size_t slot = _next % WINDOW;

	if (!_filled[slot]) {
		return false;
	}

	out->swap(_slots[slot]);
	_slots[slot].clear();
	_filled[slot] = false;
	_next = uint16_t(_next + 1);
	return true;
}

void ReliableInput::heartbeat(const Heartbeat &h)
{
	if (!_known || seq_newer(h.last_unacked, _last_known)) {
		_last_known = h.last_unacked;
		_known = true;
	}

	// the sender no longer has what came before first_unacked
	while (seq_newer(h.first_unacked, _next)) {
		const size_t slot = _next % WINDOW;
		_filled[slot] = false;
		_slots[slot].clear();
		_next = uint16_t(_next + 1);
	}
}

AckNack ReliableInput::acknack(uint8_t stream_id) const
{
	uint16_t bitmap = 0;

	if (_known) {
		// With _next 5, only 7 stored and _last_known 7, bits 0 and 1 are set: 0b11.
		for (uint16_t i = 0; i < WINDOW; i++) {
			const uint16_t seq = uint16_t(_next + i);

			if (seq_newer(seq, _last_known)) {
				break;
			}

			if (!_filled[seq % WINDOW]) {
				bitmap = uint16_t(bitmap | (1u << i));
			}
		}
	}

	return AckNack{_next, bitmap, stream_id};
}

} // namespace xrce_agent
