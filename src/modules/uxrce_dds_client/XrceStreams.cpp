/*
 * Keeps the messages of the output and input streams in buffers the caller provides. On output,
 * reserve() adds a submessage to the open message and returns where its payload goes, and flush()
 * sends. Reliable output holds sent messages in slots until on_acknack() moves _first_unacked past
 * them. Reliable input delivers in order: after receive() returns true, next_stored() hands out
 * the early messages that now follow, and acknack() reports the gaps.
 */
#include "XrceStreams.h"

#include <cstring>

namespace uxrce_dds
{

namespace
{

constexpr size_t SUBMESSAGE_HEADER = 4;

size_t align4(size_t n) { return (n + 3) & ~size_t(3); }

// true when a lies in [from, to) in serial-number order
bool seq_in(uint16_t a, uint16_t from, uint16_t to)
{
	// Unsigned differences make this hold across the wrap: in [65534, 2), 0 gives 2 < 4 and lies
	// inside, 65533 gives 65535 and does not. With from equal to to, the range is empty.
	return uint16_t(a - from) < uint16_t(to - from);
}

} // namespace

bool MessageBuilder::fits(size_t header_length, size_t payload_length) const
{
	// An empty message is measured as if its header were already there: a 4-byte header and 10
	// payload bytes need 4 + 4 + 10 = 18.
	const size_t start = align4(length == 0 ? header_length : length);
	return start + SUBMESSAGE_HEADER + payload_length <= capacity;
}

// Checks no bounds itself: the caller must have had true from fits() and have written the message
// header, since length has to count it already.
uint8_t *MessageBuilder::append(Submessage id, uint8_t flags, uint16_t payload_length)
{
	const size_t start = align4(length);
	memset(data + length, 0, start - length);
	data[start] = uint8_t(id);
	data[start + 1] = flags;
	data[start + 2] = uint8_t(payload_length);
	data[start + 3] = uint8_t(payload_length >> 8);
	length = start + SUBMESSAGE_HEADER + payload_length;
	return data + start + SUBMESSAGE_HEADER;
}

void XrceOutputBestEffort::init(uint8_t *buffer, size_t size)
{
	// a message never exceeds the MTU the client announced
	_msg = MessageBuilder{buffer, size < XrceSession::MTU ? size : XrceSession::MTU, 0};
}

uint8_t *XrceOutputBestEffort::reserve(XrceSession &session, Submessage id, uint8_t flags, uint16_t length)
{
	if (!_msg.data || !_msg.fits(session.header_size(), length)) {
		return nullptr;
	}

	if (_msg.length == 0) {
		_msg.length = size_t(session.begin_message(STREAM_BEST_EFFORT, _msg.data, _msg.capacity));
	}

	return _msg.append(id, flags, length);
}

void XrceOutputBestEffort::flush(XrceSerialTransport &transport)
{
	if (_msg.length > 0) {
		transport.send(_msg.data, _msg.length);
		_msg.length = 0;
	}
}

void XrceOutputReliable::init(uint8_t *buffer, size_t size)
{
	size_t slot_size = size / HISTORY;
	// The cap also sets the distance between slots: a 4096-byte buffer gives 1024 per slot, cut to
	// 512, and only its first 2048 bytes are used.
	slot_size = slot_size < XrceSession::MTU ? slot_size : XrceSession::MTU;

	for (uint16_t i = 0; i < HISTORY; i++) {
		_slots[i] = MessageBuilder{buffer + i * slot_size, slot_size, 0};
	}

	reset();
}

void XrceOutputReliable::reset()
{
	for (MessageBuilder &m : _slots) {
		m.length = 0;
	}

	_first_unacked = 0;
	_next = 0;
	_unsent = 0;
	_open = false;
}

uint8_t *XrceOutputReliable::reserve(XrceSession &session, Submessage id, uint8_t flags, uint16_t length)
{
	if (_open) {
		MessageBuilder &m = slot(_next);

		if (m.fits(0, length)) {
			return m.append(id, flags, length);
		}

		_open = false; // full: closed, sent with the next flush
		_next = seq_add(_next, 1);
	}

	MessageBuilder &m = slot(_next);

	// A fifth unacknowledged message would overwrite the oldest: with 3 to 6 kept, 7 % 4 is slot
	// 3, which still holds message 3.
	if (uint16_t(_next - _first_unacked) >= HISTORY || !m.data || !m.fits(session.header_size(), length)) {
		return nullptr;
	}

	m.length = size_t(session.write_header(STREAM_RELIABLE, _next, m.data, m.capacity));
	_open = true;
	return m.append(id, flags, length);
}

void XrceOutputReliable::flush(XrceSerialTransport &transport)
{
	if (_open) {
		_open = false;
		_next = seq_add(_next, 1);
	}

	for (; _unsent != _next; _unsent = seq_add(_unsent, 1)) {
		const MessageBuilder &m = slot(_unsent);
		// The slot keeps its content after sending, so on_acknack() can send the same bytes again.
		transport.send(m.data, m.length);
	}
}

void XrceOutputReliable::on_acknack(const AckNack &a, XrceSerialTransport &transport)
{
	// an acknowledgement beyond what was sent is not ours
	if (!seq_in(a.first_unacked, _first_unacked, seq_add(_unsent, 1))) {
		return;
	}

	_first_unacked = a.first_unacked;

	for (uint16_t i = 0; i < 16; i++) {
		const uint16_t seq = seq_add(a.first_unacked, i);

		// Bit i stands for first_unacked + i. With first_unacked 6, _unsent 8 and bitmap 0b101,
		// message 6 is resent and 8 is skipped as not sent yet.
		if ((a.nack_bitmap & (1u << i)) && seq_in(seq, _first_unacked, _unsent)) {
			const MessageBuilder &m = slot(seq);
			transport.send(m.data, m.length);
			_resent++;
		}
	}
}

bool XrceOutputReliable::heartbeat(Heartbeat &h) const
{
	if (_first_unacked == _unsent) {
		return false;
	}

	// Ends at _unsent - 1, not _next - 1, so a message that is closed but not flushed isn't
	// announced.
	h = Heartbeat{_first_unacked, uint16_t(_unsent - 1), STREAM_RELIABLE};
	return true;
}

void XrceInputReliable::init(uint8_t *buffer, size_t size)
{
	_slot_size = size / HISTORY;

	for (uint16_t i = 0; i < HISTORY; i++) {
		_slots[i] = Slot{buffer + i * _slot_size, 0, 0};
	}

	reset();
}

void XrceInputReliable::reset()
{
	for (Slot &s : _slots) {
		s.length = 0;
	}

	_next = 0;
	_highest = 0;
	_any_known = false;
}

bool XrceInputReliable::receive(uint16_t seq, const uint8_t *msg, size_t len)
{
	if (!_any_known || seq_newer(seq, _highest)) {
		_highest = seq;
		_any_known = true;
	}

	// The message in order isn't stored: the caller still holds it and delivers it from there.
	if (seq == _next) {
		_next = seq_add(_next, 1);
		return true;
	}

	if (seq_in(seq, _next, seq_add(_next, HISTORY)) && len <= _slot_size && _slot_size > 0) {
		Slot &s = _slots[seq % HISTORY];
		memcpy(s.data, msg, len);
		s.length = len;
		s.seq = seq;
	}

	return false;
}

const uint8_t *XrceInputReliable::next_stored(size_t *len)
{
	Slot &s = _slots[_next % HISTORY];

	// A slot is shared by numbers 4 apart, so the stored number must match as well.
	if (s.length == 0 || s.seq != _next) {
		return nullptr;
	}

	*len = s.length;
	// The slot is free from here on, though its bytes remain: use the returned data before the
	// next receive(), which may store a message there.
	s.length = 0;
	_next = seq_add(_next, 1);
	return s.data;
}

void XrceInputReliable::on_heartbeat(const Heartbeat &h)
{
	// The announced last number lets acknack() ask for messages lost at the end of a burst, which
	// no later arrival would reveal.
	if (!_any_known || seq_newer(h.last_unacked, _highest)) {
		_highest = h.last_unacked;
		_any_known = true;
	}

	if (seq_newer(h.first_unacked, _next)) {
		_next = h.first_unacked; // the agent no longer has what came before

		for (Slot &s : _slots) {
			if (s.length && !seq_in(s.seq, _next, seq_add(_next, HISTORY))) {
				s.length = 0;
			}
		}
	}
}

// With _next 5, _highest 8 and only 7 stored, bits 0, 1 and 3 are set (0x0B) for 5, 6 and 8. When
// nothing is missing, _next is already newer than _highest and the bitmap stays 0.
AckNack XrceInputReliable::acknack() const
{
	AckNack a{_next, 0, STREAM_RELIABLE};

	for (uint16_t i = 0; i < 16 && _any_known; i++) {
		const uint16_t seq = seq_add(_next, i);

		if (seq_newer(seq, _highest)) {
			break;
		}

		const Slot &s = _slots[seq % HISTORY];

		if (s.length == 0 || s.seq != seq) {
			a.nack_bitmap |= uint16_t(1u << i);
		}
	}

	return a;
}

} // namespace uxrce_dds
