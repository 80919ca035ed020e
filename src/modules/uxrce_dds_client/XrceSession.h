#pragma once

#include <cstddef>
#include <cstdint>

namespace uxrce_dds
{

// XRCE stream sequence numbers: 16-bit serial numbers compared within half their range.
inline uint16_t seq_add(uint16_t s, uint16_t n) { return uint16_t(s + n); }
inline bool seq_newer(uint16_t a, uint16_t b) { return a != b && uint16_t(a - b) < 0x8000; }

// Submessage ids of the XRCE protocol.
enum class Submessage : uint8_t {
	CreateClient = 0,
	Create = 1,
	GetInfo = 2,
	Delete = 3,
	StatusAgent = 4,
	Status = 5,
	Info = 6,
	WriteData = 7,
	ReadData = 8,
	Data = 9,
	AckNack = 10,
	Heartbeat = 11,
	Reset = 12,
	Fragment = 13,
	Timestamp = 14,
	TimestampReply = 15,
};

// Status codes of STATUS and STATUS_AGENT.
static constexpr uint8_t STATUS_OK = 0x00;
static constexpr uint8_t STATUS_OK_MATCHED = 0x01;

// Session ids from 0x80 on carry no client key in the message header.
static constexpr uint8_t SESSION_ID_WITHOUT_CLIENT_KEY = 0x80;
static constexpr uint8_t STREAM_NONE = 0x00;
static constexpr uint8_t STREAM_BEST_EFFORT = 0x01;
static constexpr uint8_t STREAM_RELIABLE = 0x80;

// One received submessage: id, flags and the payload (which lies within the message).
struct SubmessageView {
	Submessage id;
	uint8_t flags;
	const uint8_t *payload;
	uint16_t length;
};

// A client session with one agent: the CREATE_CLIENT request, the agent's answer, the
// message header of each stream with its sequence numbers, and the submessage walk of
// received messages.
class XrceSession
{
public:
	static constexpr uint16_t MTU = 512;

	XrceSession(uint8_t session_id, uint32_t client_key) : _session_id(session_id), _client_key(client_key) {}

	// The CREATE_CLIENT message into out: its length, or -ENOSPC.
	int build_create_client(uint8_t *out, size_t size) const;

	// A message header for a stream into out: 4 bytes, 8 with the client key; the stream's
	// next sequence number is taken for a best-effort or reliable output stream. -ENOSPC.
	int begin_message(uint8_t stream_id, uint8_t *out, size_t size);

	// A header with the given sequence number (a reliable stream numbers its own messages).
	int write_header(uint8_t stream_id, uint16_t seq, uint8_t *out, size_t size) const;

	// The header of a message sent outside any session (CREATE_CLIENT, GET_INFO): the session
	// id's "none" form, stream none, sequence 0. Its length, or -ENOSPC.
	int begin_sessionless(uint8_t *out, size_t size) const;

	// Checks a received message's header and submessage lengths without delivering it: the
	// number of submessages, or -EINVAL (counted as malformed).
	int check_message(const uint8_t *msg, size_t len);

	// A new session: not created, every stream's sequence numbers from 0.
	void reset();

	// Appends a submessage (header, payload, alignment to 4 bytes before it) at *pos.
	static int add_submessage(uint8_t *out, size_t size, size_t *pos, Submessage id, uint8_t flags,
				  const uint8_t *payload, uint16_t length);

	// Walks a received message: checks its header against this session and the stream's
	// sequence numbers (a best-effort stream takes only newer messages), then calls
	// on_sub(ctx, submessage) for each submessage. The number of submessages, or -EINVAL
	// for a malformed message or one of another session, -EALREADY for an old one.
	// Malformed and foreign messages are counted.
	int read_message(const uint8_t *msg, size_t len, void (*on_sub)(void *ctx, uint8_t stream_id,
			 const SubmessageView &sub), void *ctx);

	// The agent's STATUS_AGENT answer to CREATE_CLIENT: marks the session created on
	// STATUS_OK; 0, or -EINVAL when malformed, -EPERM when the agent refused.
	int handle_status_agent(const SubmessageView &sub);

	bool created() const { return _created; }
	size_t header_size() const { return _session_id < SESSION_ID_WITHOUT_CLIENT_KEY ? 8 : 4; }
	uint32_t malformed() const { return _malformed; }
	uint16_t last_received(uint8_t stream_id) const { return _last_in[stream_id]; }

private:
	const uint8_t _session_id;
	const uint32_t _client_key;
	bool _created{false};
	uint32_t _malformed{0};
	uint16_t _next_out[256] {};
	uint16_t _last_in[256] {};
	bool _seen_in[256] {};
};

} // namespace uxrce_dds
