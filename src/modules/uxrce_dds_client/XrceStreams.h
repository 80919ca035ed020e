#pragma once

#include <cstddef>
#include <cstdint>

#include "XrceSerialTransport.h"
#include "XrceSession.h"
#include "xrce_wire.h"

namespace uxrce_dds
{

// One message being filled with submessages in a caller's buffer; the header is written when
// the first submessage comes.
struct MessageBuilder {
	uint8_t *data{nullptr};
	size_t capacity{0};
	size_t length{0}; // 0 while empty

	// Room for a submessage of length payload bytes after the header of header_length bytes
	// (written by the caller into data when length is 0): true when it fits.
	bool fits(size_t header_length, size_t payload_length) const;

	// Appends the submessage header (after the padding) and returns where its payload goes.
	uint8_t *append(Submessage id, uint8_t flags, uint16_t payload_length);
};

// Best-effort output: one message at a time, sent on flush; sequence numbers from the session.
class XrceOutputBestEffort
{
public:
	void init(uint8_t *buffer, size_t size);
	void reset() { _msg.length = 0; }

	// Where a submessage's payload goes, or nullptr when the message has no room.
	uint8_t *reserve(XrceSession &session, Submessage id, uint8_t flags, uint16_t length);

	// Sends the message when it holds anything.
	void flush(XrceSerialTransport &transport);

private:
	MessageBuilder _msg;
};

// Reliable output: up to HISTORY messages kept until the agent acknowledges them, resent when it
// reports them missing, announced by HEARTBEAT while any are unacknowledged.
class XrceOutputReliable
{
public:
	static constexpr uint16_t HISTORY = 4;

	void init(uint8_t *buffer, size_t size);
	void reset();

	// Where a submessage's payload goes (in the open message or a new one), or nullptr when
	// the history is full of unacknowledged messages or the submessage is too big.
	uint8_t *reserve(XrceSession &session, Submessage id, uint8_t flags, uint16_t length);

	// Sends the open message.
	void flush(XrceSerialTransport &transport);

	// The agent's ACKNACK: forgets the acknowledged messages, resends the missing ones.
	void on_acknack(const AckNack &a, XrceSerialTransport &transport);

	// The HEARTBEAT to send: false when nothing is unacknowledged.
	bool heartbeat(Heartbeat &h) const;

	uint16_t unacked() const { return uint16_t(_next - _first_unacked); }
	uint32_t resent() const { return _resent; }

private:
	MessageBuilder &slot(uint16_t seq) { return _slots[seq % HISTORY]; }

	MessageBuilder _slots[HISTORY];
	uint16_t _first_unacked{0}; // oldest kept
	uint16_t _next{0};          // the open message's sequence number, or the next one's
	uint16_t _unsent{0};        // the first one not sent yet
	bool _open{false};
	uint32_t _resent{0};
};

// Reliable input: messages delivered in sequence order; early ones kept (up to HISTORY ahead)
// until the gap is filled; ACKNACK reports what is still missing.
class XrceInputReliable
{
public:
	static constexpr uint16_t HISTORY = 4;

	void init(uint8_t *buffer, size_t size);
	void reset();

	// A received message: true when it is the next in order (deliver it now, then the ones
	// next_stored() hands out); early ones are kept, old and duplicate ones dropped.
	bool receive(uint16_t seq, const uint8_t *msg, size_t len);

	// The next kept message that is now in order, or nullptr.
	const uint8_t *next_stored(size_t *len);

	// The agent's HEARTBEAT: messages it no longer keeps are given up.
	void on_heartbeat(const Heartbeat &h);

	AckNack acknack() const;

private:
	struct Slot {
		uint8_t *data;
		size_t length; // 0 when empty
		uint16_t seq;
	};

	Slot _slots[HISTORY] {};
	size_t _slot_size{0};
	uint16_t _next{0};      // the sequence number expected next
	uint16_t _highest{0};   // the highest known to exist (seen or announced)
	bool _any_known{false};
};

} // namespace uxrce_dds
