#pragma once

#include <cstddef>
#include <cstdint>

#include "XrceSerialTransport.h"
#include "XrceSession.h"
#include "XrceStreams.h"
#include "dds_entities.h"
#include "xrce_wire.h"

namespace uxrce_dds
{

class XrceClientSession;

// Data for a data reader, as the agent delivers it.
using XrceTopicCallback = void (*)(XrceClientSession &session, XrceObjectId reader, uint16_t request_id,
				   uint8_t stream_id, const uint8_t *data, size_t len, void *ctx);
// A request for a replier, with the identity its reply must carry.
using XrceRequestCallback = void (*)(XrceClientSession &session, XrceObjectId replier, uint16_t request_id,
				     const SampleIdentity &sample_id, const uint8_t *data, size_t len, void *ctx);
// The agent's TIMESTAMP_REPLY (ns): the callback sets the session's time offset.
using XrceTimeCallback = void (*)(XrceClientSession &session, int64_t current_ns, int64_t transmit_ns,
				  int64_t receive_ns, int64_t originate_ns, void *ctx);

// The client's session with an agent over a serial transport: session creation and deletion,
// ping, the streams, entity creation, data requests, writes and replies, time synchronisation,
// and the runs that take in the agent's messages and hand them to the callbacks.
class XrceClientSession
{
public:
	static constexpr uint8_t SESSION_ID = 0x81;
	static constexpr uint8_t STATUS_NONE = 0xFF; // no answer yet
	static constexpr int CREATE_ATTEMPTS = 3;
	static constexpr int CREATE_TIMEOUT_MS = 1000;
	static constexpr int DELETE_TIMEOUT_MS = 1000;
	static constexpr uint64_t HEARTBEAT_PERIOD_US = 100000;
	static constexpr int ROOM_TIMEOUT_MS = 200; // a full reliable history waits this long for an ACKNACK

	XrceClientSession(XrceSerialTransport &transport, uint32_t key) : _transport(transport), _session(SESSION_ID, key) {}

	// GET_INFO outside the session, each attempt waiting timeout_ms for INFO.
	bool ping_agent_attempts(int timeout_ms, int attempts);
	// GET_INFO within the running session; the pong is reported by pong_received().
	bool ping_agent_session(int timeout_ms, int attempts);
	bool pong_received() const { return _pong; }

	// CREATE_CLIENT until the agent answers (a new session resets the streams).
	bool create();
	// DELETE of the client object, answered by STATUS; retries more attempts.
	bool delete_session_retries(int retries);

	uint8_t create_output_reliable_stream(uint8_t *buffer, size_t size);
	uint8_t create_output_best_effort_stream(uint8_t *buffer, size_t size);
	uint8_t create_input_reliable_stream(uint8_t *buffer, size_t size);
	uint8_t create_input_best_effort_stream() { return STREAM_BEST_EFFORT; }

	// CREATE requests buffered on an output stream (replacing an existing object): the request
	// id, or 0 when it does not fit.
	uint16_t buffer_create_participant_ref(uint8_t stream, XrceObjectId id, int16_t domain, const char *ref);
	uint16_t buffer_create_participant_xml(uint8_t stream, XrceObjectId id, int16_t domain, const char *xml);
	uint16_t buffer_create_topic_bin(uint8_t stream, XrceObjectId id, XrceObjectId participant, const char *topic_name,
					 const char *type_name);
	uint16_t buffer_create_publisher_bin(uint8_t stream, XrceObjectId id, XrceObjectId participant);
	uint16_t buffer_create_subscriber_bin(uint8_t stream, XrceObjectId id, XrceObjectId participant);
	uint16_t buffer_create_datawriter_bin(uint8_t stream, XrceObjectId id, XrceObjectId publisher,
					      const char *topic_name, const Qos &qos);
	uint16_t buffer_create_datareader_bin(uint8_t stream, XrceObjectId id, XrceObjectId subscriber,
					      const char *topic_name, const Qos &qos);
	uint16_t buffer_create_replier_bin(uint8_t stream, XrceObjectId id, XrceObjectId participant,
					   const char *service_name, const char *request_type, const char *reply_type,
					   const char *request_topic, const char *reply_topic);

	// READ_DATA: the agent sends the object's samples as DATA on input_stream.
	uint16_t buffer_request_data(uint8_t stream, XrceObjectId id, uint8_t input_stream, uint16_t max_samples);
	// A reply to the request with sample_id.
	uint16_t buffer_reply(uint8_t stream, XrceObjectId replier, const SampleIdentity &sample_id, const uint8_t *data,
			      size_t len);

	// Room for a sample of len bytes for a data writer: where its bytes go, or nullptr when
	// the stream has no room.
	uint8_t *prepare_output_stream(uint8_t stream, XrceObjectId writer, size_t len);
	void flash_output_streams();

	// Sends what is buffered and runs until every request has its STATUS (status[i], or
	// STATUS_NONE) or timeout_ms passed: true when all came back OK.
	bool run_session_until_all_status(int timeout_ms, const uint16_t *requests, uint8_t *status, size_t count);
	// Sends what is buffered and takes the agent's messages for timeout_ms (0: those waiting).
	// false when the port failed.
	bool run_session_timeout(int timeout_ms);
	// TIMESTAMP, then runs until its reply or timeout_ms: true with a reply.
	bool sync_session(int timeout_ms);

	void set_topic_callback(XrceTopicCallback cb, void *ctx) { _topic_cb = cb; _topic_ctx = ctx; }
	void set_request_callback(XrceRequestCallback cb, void *ctx) { _request_cb = cb; _request_ctx = ctx; }
	void set_time_callback(XrceTimeCallback cb, void *ctx) { _time_cb = cb; _time_ctx = ctx; }

	int64_t time_offset_ns() const { return _time_offset_ns; }
	void set_time_offset_ns(int64_t ns) { _time_offset_ns = ns; }

	bool created() const { return _session.created(); }
	// The last run ended because the port failed.
	bool port_failed() const { return _port_failed; }
	// Malformed frames and messages, and submessages of unknown ids or objects.
	uint32_t dropped() const { return _transport.dropped() + _session.malformed() + _dropped; }
	uint32_t resent() const { return _out_reliable.resent(); }

private:
	enum class Wait : uint8_t { None, Created, Statuses, Pong, TimeReply, Deleted, Room };

	uint16_t next_request_id();
	// A submessage on an output stream: its payload, or nullptr.
	uint8_t *reserve(uint8_t stream, Submessage id, uint8_t flags, size_t length);
	// A request submessage encoded by encode(out, size, request_id) into the stream: its
	// request id, or 0.
	template<typename Encode>
	uint16_t buffer_request(uint8_t stream, Submessage id, uint8_t flags, Encode encode);
	// A message of one submessage on stream none, within the session or outside it.
	int send_single(Submessage id, const uint8_t *payload, size_t len, bool sessionless);
	bool ping(int timeout_ms, int attempts);
	void deliver_stored();
	// Runs until the awaited event or the deadline: true when it happened.
	bool run_until(Wait wait, int timeout_ms);
	void heartbeat_if_due(bool now = false);
	void handle_message(const uint8_t *msg, size_t len);
	void send_acknack();
	static void on_submessage(void *ctx, uint8_t stream_id, const SubmessageView &sub);
	void handle_submessage(uint8_t stream_id, const SubmessageView &sub);
	void handle_status(const SubmessageView &sub);
	bool all_answered() const;
	void handle_data(uint8_t stream_id, const SubmessageView &sub);

	XrceSerialTransport &_transport;
	XrceSession _session;
	XrceOutputBestEffort _out_best_effort;
	XrceOutputReliable _out_reliable;
	XrceInputReliable _in_reliable;

	XrceTopicCallback _topic_cb{nullptr};
	void *_topic_ctx{nullptr};
	XrceRequestCallback _request_cb{nullptr};
	void *_request_ctx{nullptr};
	XrceTimeCallback _time_cb{nullptr};
	void *_time_ctx{nullptr};

	uint16_t _request_id{0};
	int64_t _time_offset_ns{0};
	uint64_t _last_heartbeat{0};
	uint32_t _dropped{0};
	bool _pong{false};
	bool _port_failed{false};

	// what the running wait looks for
	Wait _wait{Wait::None};
	bool _wait_done{false};
	uint16_t _wait_request{0};
	const uint16_t *_wait_requests{nullptr};
	uint8_t *_wait_status{nullptr};
	size_t _wait_count{0};
};

} // namespace uxrce_dds
