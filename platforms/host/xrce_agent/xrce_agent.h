#pragma once

#include "dds_backend.h"
#include "reliable_streams.h"
#include "xrce_messages.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace xrce_agent
{

// The agent's side of one serial link: the client's session, its streams and objects. Takes the
// client's messages (frame payloads), makes the objects through the DDS backend, and sends its
// answers and the readers' samples through the send function (one XRCE message per call). Bad input
// is dropped and counted.
class XrceAgent
{
public:
	using SendFn = void (*)(void *ctx, const uint8_t *msg, size_t len);
	using ClockFn = Time (*)();

	static constexpr uint64_t HEARTBEAT_PERIOD_MS = 100;

	struct Counters {
		uint32_t malformed;       // cut messages, short or bad submessages
		uint32_t wrong_session;   // messages of no session or another one
		uint32_t unknown_id;      // submessages of unknown kind, data for unknown objects
		uint32_t stale;           // old or repeated stream messages
		uint32_t dropped_output;  // output the streams had no room for
		uint32_t dds_errors;      // samples the DDS side refused
	};

	XrceAgent(DdsBackend &dds, SendFn send, void *send_ctx, ClockFn clock);

	// One message of the client.
	void handle_message(const uint8_t *msg, size_t len);

	// A sample a DDS reader (or a replier's request reader) took; identity is the request's sample
	// identity for a replier, else null.
	void on_sample(uint16_t reader_id, const uint8_t *identity, const uint8_t *sample, size_t len);

	// Sends what is pending (answers, data, acknowledgements), and heartbeats of unacknowledged
	// reliable output every HEARTBEAT_PERIOD_MS of now_ms.
	void flush(uint64_t now_ms);

	const Counters &counters() const { return _counters; }
	bool has_session() const { return _session; }
	size_t object_count() const { return _objects.size(); }

private:
	struct Object {
		ObjectKind kind;
		uint16_t parent;
		std::vector<uint8_t> representation;
	};

	struct Read {
		uint16_t request_id;
		uint8_t stream_id;
		uint16_t remaining; // 0xFFFF: unlimited
	};

	struct PendingSub {
		SubmessageId id;
		uint8_t flags;
		std::vector<uint8_t> payload;
	};

	void handle_submessage(const MessageHeader &header, const Submessage &sub);
	void handle_create_client(const MessageHeader &header, const Submessage &sub);
	void handle_create(uint8_t stream_id, const Submessage &sub);
	void handle_delete(const MessageHeader &header, const Submessage &sub);
	void handle_write_data(const Submessage &sub);
	void handle_read_data(uint8_t stream_id, const Submessage &sub);
	void handle_get_info(const MessageHeader &header, const Submessage &sub);
	void handle_timestamp(const MessageHeader &header, const Submessage &sub);
	void handle_stream_message(const MessageHeader &header, const uint8_t *msg, size_t len);
	void dispatch(const uint8_t *msg, size_t len);

	int create_object(const CreateRequest &c);
	void delete_object(uint16_t id);
	void end_session();
	void reset_streams();
	bool parent_is(uint16_t parent, ObjectKind kind) const;

	// Queues a submessage for a stream of the session (sent by flush).
	void queue(uint8_t stream_id, SubmessageId id, uint8_t flags, std::vector<uint8_t> payload);
	// Sends one submessage at once on stream none with the given session id.
	void send_now(uint8_t session_id, SubmessageId id, const std::vector<uint8_t> &payload);
	void send_message(uint8_t stream_id, uint16_t seq, const std::vector<uint8_t> &body);
	std::vector<std::vector<uint8_t>> pack(std::vector<PendingSub> &subs, size_t header_size);

	DdsBackend &_dds;
	SendFn _send;
	void *_send_ctx;
	ClockFn _clock;

	bool _session{false};
	uint8_t _session_id{0};
	uint8_t _client_key[4] {};
	size_t _mtu{512};

	std::map<uint16_t, Object> _objects;
	std::map<uint16_t, Read> _reads;

	std::map<uint8_t, ReliableInput> _reliable_in;
	std::map<uint8_t, bool> _ack_due;
	std::map<uint8_t, uint16_t> _best_effort_in;
	std::map<uint8_t, ReliableOutput> _reliable_out;
	std::map<uint8_t, uint16_t> _best_effort_out;
	std::map<uint8_t, std::vector<PendingSub>> _pending;

	uint64_t _last_heartbeat_ms{0};
	std::vector<uint8_t> _message;
	std::vector<uint8_t> _delivered;
	std::vector<Submessage> _subs;
	Counters _counters{};
};

} // namespace xrce_agent
