#pragma once

#include "xrce_messages.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace xrce_agent
{

// The agent's reliable output stream: at most WINDOW messages unacknowledged; further ones wait
// (up to MAX_WAITING, beyond which new ones are refused). An ACKNACK forgets what it acknowledges
// and names the missing ones to send again.
class ReliableOutput
{
public:
	static constexpr size_t WINDOW = 4;
	static constexpr size_t MAX_WAITING = 256;

	void reset();

	// Queues a message body (submessages, without the header); false when the queue is full.
	bool push(std::vector<uint8_t> body);

	// The messages to send now (new ones within the window), each as {sequence number, body}.
	struct Out {
		uint16_t seq;
		const std::vector<uint8_t> *body;
	};
	void take_sendable(std::vector<Out> *out);

	// An ACKNACK: forgets messages before first_unacked; those whose bitmap bit is set are added
	// to out for resending.
	void acknack(const AckNack &a, std::vector<Out> *out);

	bool unacknowledged() const { return !_sent.empty(); }
	Heartbeat heartbeat(uint8_t stream_id) const;
	size_t waiting() const { return _waiting.size(); }

private:
	struct Entry {
		uint16_t seq;
		std::vector<uint8_t> body;
	};

	std::deque<Entry> _sent;
	std::deque<std::vector<uint8_t>> _waiting;
	uint16_t _next_seq{0};
};

// The agent's reliable input stream: delivers messages in order from sequence 0, keeps up to
// WINDOW messages that arrived ahead of a missing one, and tells the ACKNACK to send.
class ReliableInput
{
public:
	static constexpr uint16_t WINDOW = 16;

	void reset();

	// A received message: true when it is new and in the window (then stored). Delivery order
	// comes from next_deliverable().
	bool receive(uint16_t seq, const uint8_t *msg, size_t len);

	// The next message in order, if it has arrived: moved into out, true.
	bool next_deliverable(std::vector<uint8_t> *out);

	// A HEARTBEAT: messages before first_unacked that never came are given up.
	void heartbeat(const Heartbeat &h);

	AckNack acknack(uint8_t stream_id) const;

private:
	uint16_t _next{0};
	uint16_t _last_known{0};
	bool _known{false};
	std::vector<uint8_t> _slots[WINDOW];
	bool _filled[WINDOW] {};
};

} // namespace xrce_agent
