/*
 * Runs the client's side of an XRCE session over one transport, in the caller's thread. The
 * buffer_ methods and prepare_output_stream() place submessages in the output streams, and
 * flash_output_streams() sends them. run_until() is the one receive loop: it passes messages to
 * handle_message(), and the submessage handlers set _wait_done when the awaited answer arrives.
 * Creating, deleting, pinging, time sync and status checks are each built on such a wait, and one
 * wait is tracked at a time. create() empties the streams, so requests for entities have to be
 * buffered after it.
 */
#include "XrceClientSession.h"

#include "xrce_time.h"

#include <cerrno>
#include <cstring>

#include <drivers/drv_hrt.h>

namespace uxrce_dds
{

namespace
{

constexpr uint8_t FLAGS_LE = SUBMESSAGE_FLAG_LITTLE_ENDIAN;

// Request and object ids are big-endian even in submessages flagged little-endian: the bytes 0x01
// 0x23 give 0x0123.
uint16_t get_be16(const uint8_t *p) { return uint16_t((p[0] << 8) | p[1]); }

bool status_ok(uint8_t status) { return status == STATUS_OK || status == STATUS_OK_MATCHED; }

} // namespace

// Runs from 1 to 65535 and then starts again at 1, so an id is unique only among recent requests.
// 0 stays free as the failure value of the buffer_ methods.
uint16_t XrceClientSession::next_request_id()
{
	_request_id = uint16_t(_request_id + 1);

	if (_request_id == 0) {
		_request_id = 1; // 0 names no request
	}

	return _request_id;
}

// The buffer stays the caller's and must outlive its use by the stream. There is one stream of
// each kind, so a second call gives the same stream a new buffer.
uint8_t XrceClientSession::create_output_reliable_stream(uint8_t *buffer, size_t size)
{
	_out_reliable.init(buffer, size);
	return STREAM_RELIABLE;
}

uint8_t XrceClientSession::create_output_best_effort_stream(uint8_t *buffer, size_t size)
{
	_out_best_effort.init(buffer, size);
	return STREAM_BEST_EFFORT;
}

uint8_t XrceClientSession::create_input_reliable_stream(uint8_t *buffer, size_t size)
{
	_in_reliable.init(buffer, size);
	return STREAM_RELIABLE;
}

// Returns room for length payload bytes, or null if there is none or the stream is unknown. With a
// full reliable history it can block for ROOM_TIMEOUT_MS, and callbacks for incoming messages may
// run meanwhile.
uint8_t *XrceClientSession::reserve(uint8_t stream, Submessage id, uint8_t flags, size_t length)
{
	// The casts below would cut a longer length to 16 bits: 65537 would become 1.
	if (length > 0xFFFF) {
		return nullptr;
	}

	if (stream == STREAM_RELIABLE) {
		uint8_t *p = _out_reliable.reserve(_session, id, flags, uint16_t(length));

		// A callback that writes while run_until() waits for an answer gets null here: a nested
		// run_until() would clear the outer wait's _wait and _wait_done.
		if (!p && _out_reliable.unacked() >= XrceOutputReliable::HISTORY && _wait == Wait::None) {
			// every message of the history is unacknowledged: ask the agent now and wait for its ACKNACK
			flash_output_streams();
			heartbeat_if_due(true);

			if (run_until(Wait::Room, ROOM_TIMEOUT_MS)) {
				p = _out_reliable.reserve(_session, id, flags, uint16_t(length));
			}
		}

		return p;
	}

	if (stream == STREAM_BEST_EFFORT) {
		return _out_best_effort.reserve(_session, id, flags, uint16_t(length));
	}

	return nullptr;
}

// Encodes into a local buffer first, because the length to reserve is known only afterwards.
// Returns the request id, or 0 if encoding or reserving fails; the id is used up in either case.
template<typename Encode>
uint16_t XrceClientSession::buffer_request(uint8_t stream, Submessage id, uint8_t flags, Encode encode)
{
	uint8_t payload[XrceSession::MTU] {}; // alignment gaps go out as zeros
	const uint16_t request_id = next_request_id();
	const int n = encode(payload, sizeof(payload), request_id);
	uint8_t *p = n < 0 ? nullptr : reserve(stream, id, flags, size_t(n));

	if (!p) {
		return 0;
	}

	memcpy(p, payload, size_t(n));
	return request_id;
}

// ref names a profile that the agent already knows, whereas the XML variant sends the description
// itself; the bool after id tells the encoder which.
uint16_t XrceClientSession::buffer_create_participant_ref(uint8_t stream, XrceObjectId id, int16_t domain,
		const char *ref)
{
	return buffer_request(stream, Submessage::Create, FLAGS_LE | CREATE_FLAG_REPLACE,
	[&](uint8_t *out, size_t size, uint16_t req) { return encode_create_participant(out, size, req, id, true, ref, domain); });
}

uint16_t XrceClientSession::buffer_create_participant_xml(uint8_t stream, XrceObjectId id, int16_t domain,
		const char *xml)
{
	return buffer_request(stream, Submessage::Create, FLAGS_LE | CREATE_FLAG_REPLACE,
	[&](uint8_t *out, size_t size, uint16_t req) { return encode_create_participant(out, size, req, id, false, xml, domain); });
}

uint16_t XrceClientSession::buffer_create_topic_bin(uint8_t stream, XrceObjectId id, XrceObjectId participant,
		const char *topic_name, const char *type_name)
{
	return buffer_request(stream, Submessage::Create, FLAGS_LE | CREATE_FLAG_REPLACE,
	[&](uint8_t *out, size_t size, uint16_t req) {
		return encode_create_topic(out, size, req, id, participant, topic_name, type_name);
	});
}

uint16_t XrceClientSession::buffer_create_publisher_bin(uint8_t stream, XrceObjectId id, XrceObjectId participant)
{
	return buffer_request(stream, Submessage::Create, FLAGS_LE | CREATE_FLAG_REPLACE,
	[&](uint8_t *out, size_t size, uint16_t req) { return encode_create_group(out, size, req, id, participant); });
}

uint16_t XrceClientSession::buffer_create_subscriber_bin(uint8_t stream, XrceObjectId id, XrceObjectId participant)
{
	return buffer_create_publisher_bin(stream, id, participant); // the same layout; the kind is in id
}

uint16_t XrceClientSession::buffer_create_datawriter_bin(uint8_t stream, XrceObjectId id, XrceObjectId publisher,
		const char *topic_name, const Qos &qos)
{
	return buffer_request(stream, Submessage::Create, FLAGS_LE | CREATE_FLAG_REPLACE,
	[&](uint8_t *out, size_t size, uint16_t req) {
		return encode_create_endpoint(out, size, req, id, publisher, topic_name, qos);
	});
}

uint16_t XrceClientSession::buffer_create_datareader_bin(uint8_t stream, XrceObjectId id, XrceObjectId subscriber,
		const char *topic_name, const Qos &qos)
{
	return buffer_create_datawriter_bin(stream, id, subscriber, topic_name, qos); // the same layout
}

uint16_t XrceClientSession::buffer_create_replier_bin(uint8_t stream, XrceObjectId id, XrceObjectId participant,
		const char *service_name, const char *request_type, const char *reply_type,
		const char *request_topic, const char *reply_topic)
{
	return buffer_request(stream, Submessage::Create, FLAGS_LE | CREATE_FLAG_REPLACE,
	[&](uint8_t *out, size_t size, uint16_t req) {
		return encode_create_replier(out, size, req, id, participant, service_name, request_type, reply_type,
					     request_topic, reply_topic);
	});
}

// The samples come later as Data submessages, which handle_data() hands to the topic or request
// callback by the kind of id.
uint16_t XrceClientSession::buffer_request_data(uint8_t stream, XrceObjectId id, uint8_t input_stream,
		uint16_t max_samples)
{
	return buffer_request(stream, Submessage::ReadData, FLAGS_LE,
	[&](uint8_t *out, size_t size, uint16_t req) {
		return encode_read_data(out, size, req, id, input_stream, max_samples);
	});
}

// Writes straight into the stream: base request, sample identity, data. The identity ties the
// answer to its request. The id is taken after reserving, so a full stream uses up none.
uint16_t XrceClientSession::buffer_reply(uint8_t stream, XrceObjectId replier, const SampleIdentity &sample_id,
		const uint8_t *data, size_t len)
{
	uint8_t *p = reserve(stream, Submessage::WriteData, FLAGS_LE, BASE_OBJECT_REQUEST_SIZE + SAMPLE_IDENTITY_SIZE + len);

	if (!p) {
		return 0;
	}

	const uint16_t request_id = next_request_id();
	encode_base_request(p, BASE_OBJECT_REQUEST_SIZE, request_id, replier.raw());
	memcpy(p + BASE_OBJECT_REQUEST_SIZE, sample_id.bytes, SAMPLE_IDENTITY_SIZE);
	memcpy(p + BASE_OBJECT_REQUEST_SIZE + SAMPLE_IDENTITY_SIZE, data, len);
	return request_id;
}

// Returns where the caller must write len bytes of topic data, or null without room. They have to
// be filled in before the stream is flushed.
uint8_t *XrceClientSession::prepare_output_stream(uint8_t stream, XrceObjectId writer, size_t len)
{
	uint8_t *p = reserve(stream, Submessage::WriteData, FLAGS_LE, BASE_OBJECT_REQUEST_SIZE + len);

	if (!p) {
		return nullptr;
	}

	// topic data on the best-effort stream names no request
	const uint16_t request_id = stream == STREAM_RELIABLE ? next_request_id() : 0;
	encode_base_request(p, BASE_OBJECT_REQUEST_SIZE, request_id, writer.raw());
	return p + BASE_OBJECT_REQUEST_SIZE;
}

void XrceClientSession::flash_output_streams()
{
	Heartbeat h{};
	// Asked before the flush: if messages were already unacknowledged, the heartbeat timer must
	// run on, or frequent flushes would keep putting the heartbeat off.
	const bool waiting = _out_reliable.heartbeat(h);
	_out_best_effort.flush(_transport);
	_out_reliable.flush(_transport);

	if (!waiting && _out_reliable.heartbeat(h)) {
		_last_heartbeat = hrt_absolute_time(); // the first heartbeat 100 ms after the first unacknowledged message
	}
}

// Sends one submessage in a message of its own, past the output streams: it leaves at once, ahead
// of buffered data, and is not kept for resending. Header and payload must fit in 64 bytes.
// Negative on failure.
int XrceClientSession::send_single(Submessage id, const uint8_t *payload, size_t len, bool sessionless)
{
	uint8_t msg[64];
	const int header = sessionless ? _session.begin_sessionless(msg, sizeof(msg))
			   : _session.begin_message(STREAM_NONE, msg, sizeof(msg));

	if (header < 0) {
		return header;
	}

	size_t pos = size_t(header);
	const int ret = XrceSession::add_submessage(msg, sizeof(msg), &pos, id, FLAGS_LE, payload, uint16_t(len));
	return ret < 0 ? ret : _transport.send(msg, pos);
}

// Sends the same message up to CREATE_ATTEMPTS times. A refusal ends the wait just as an
// acceptance does, with no further attempt; created() tells the two apart.
bool XrceClientSession::create()
{
	_session.reset();
	// run_until() flushes the output streams, so anything left from an earlier session would go
	// out during this handshake.
	_out_best_effort.reset();
	_out_reliable.reset();
	_in_reliable.reset();
	_time_offset_ns = 0;

	uint8_t msg[64];
	const int n = _session.build_create_client(msg, sizeof(msg));

	for (int i = 0; n > 0 && i < CREATE_ATTEMPTS; i++) {
		if (_transport.send(msg, size_t(n)) < 0) {
			return false;
		}

		if (run_until(Wait::Created, CREATE_TIMEOUT_MS)) {
			return _session.created();
		}
	}

	return false;
}

// Makes up to retries + 1 attempts, so 2 allows three requests. Each has a new id, and a late
// answer to an earlier one does not end the wait.
bool XrceClientSession::delete_session_retries(int retries)
{
	bool deleted = false;

	for (int i = 0; !deleted && i <= retries; i++) {
		uint8_t payload[BASE_OBJECT_REQUEST_SIZE];
		_wait_request = next_request_id();
		encode_base_request(payload, sizeof(payload), _wait_request, OBJECT_ID_CLIENT);

		if (send_single(Submessage::Delete, payload, sizeof(payload), false) < 0) {
			break;
		}

		deleted = run_until(Wait::Deleted, DELETE_TIMEOUT_MS);
	}

	// Cleared with or without an answer; false means that the agent may still hold the session.
	_session.reset();
	return deleted;
}

// May block for timeout_ms times attempts: 3 attempts of 1000 ms take up to 3 s.
bool XrceClientSession::ping(int timeout_ms, int attempts)
{
	// An answer that comes after the timeout still sets _pong, once a later run_until() handles
	// it.
	_pong = false;
	_port_failed = false;

	for (int i = 0; i < attempts; i++) {
		uint8_t payload[8];
		const int n = encode_get_info(payload, sizeof(payload), next_request_id());

		// a ping goes outside any session, whether or not one exists
		if (n < 0 || send_single(Submessage::GetInfo, payload, size_t(n), true) < 0) {
			return false;
		}

		if (run_until(Wait::Pong, timeout_ms)) {
			return true;
		}
	}

	return false;
}

bool XrceClientSession::ping_agent_attempts(int timeout_ms, int attempts)
{
	return ping(timeout_ms, attempts);
}

bool XrceClientSession::ping_agent_session(int timeout_ms, int attempts)
{
	return ping(timeout_ms, attempts);
}

// The reply is applied in handle_submessage(), so one that arrives after the timeout still counts,
// although this call has returned false.
bool XrceClientSession::sync_session(int timeout_ms)
{
	uint8_t payload[8];
	const int n = build_timestamp(int64_t(hrt_absolute_time()) * 1000, payload, sizeof(payload));

	if (n < 0 || send_single(Submessage::Timestamp, payload, size_t(n), false) < 0) {
		return false;
	}

	return run_until(Wait::TimeReply, timeout_ms);
}

// status runs parallel to requests and needs count entries. A request with id 0 is not waited for,
// but its entry stays STATUS_NONE and makes the result false.
bool XrceClientSession::run_session_until_all_status(int timeout_ms, const uint16_t *requests, uint8_t *status,
		size_t count)
{
	for (size_t i = 0; i < count; i++) {
		status[i] = STATUS_NONE;
	}

	_wait_requests = requests;
	_wait_status = status;
	_wait_count = count;
	run_until(Wait::Statuses, timeout_ms);
	// The handlers write to the caller's arrays through these pointers, which must not outlast the
	// call.
	_wait_requests = nullptr;
	_wait_status = nullptr;
	_wait_count = 0;

	bool all_ok = true;

	for (size_t i = 0; i < count; i++) {
		all_ok = all_ok && status_ok(status[i]);
	}

	return all_ok;
}

// Wait::None is never met, so this handles messages for the whole timeout; with 0 it takes those
// already there. False means a port failure, not silence.
bool XrceClientSession::run_session_timeout(int timeout_ms)
{
	run_until(Wait::None, timeout_ms);
	return !_port_failed;
}

// Flushes, then handles messages until the wait is met, time is up or the port fails. Past the
// deadline it still takes waiting messages and stops at the first empty receive.
bool XrceClientSession::run_until(Wait wait, int timeout_ms)
{
	_port_failed = false;
	flash_output_streams();
	_wait = wait;
	// A list with no entries, or with nothing but zero ids, is complete before anything is
	// received.
	_wait_done = wait == Wait::Statuses && all_answered();
	const hrt_abstime deadline = hrt_absolute_time() + hrt_abstime(timeout_ms > 0 ? timeout_ms : 0) * 1000;

	while (!(_wait != Wait::None && _wait_done)) {
		heartbeat_if_due();
		const hrt_abstime now = hrt_absolute_time();
		// Rounded up: 400 us left give 1 ms, where 0 would make the loop spin until the deadline.
		int slice = now >= deadline ? 0 : int((deadline - now + 999) / 1000);
		slice = slice > 100 ? 100 : slice; // heartbeats go on while waiting

		const int r = _transport.receive(slice);

		if (r < 0) {
			_port_failed = true;
			break;
		}

		if (r > 0) {
			handle_message(_transport.message(), size_t(r));

		} else if (hrt_absolute_time() >= deadline) {
			break;
		}
	}

	const bool done = _wait_done;
	_wait = Wait::None;
	_wait_done = false;
	return done;
}

// Tells the agent which reliable messages it should have, so that it can report lost ones. Nothing
// is sent while none is unacknowledged.
void XrceClientSession::heartbeat_if_due(bool right_now)
{
	const hrt_abstime now = hrt_absolute_time();
	Heartbeat h{};

	if ((!right_now && now - _last_heartbeat < HEARTBEAT_PERIOD_US) || !_out_reliable.heartbeat(h)) {
		return;
	}

	uint8_t payload[8];
	const int n = encode_heartbeat(payload, sizeof(payload), h);

	if (n > 0) {
		send_single(Submessage::Heartbeat, payload, size_t(n), false);
	}

	// Set even when sending failed, so the next try waits a full period.
	_last_heartbeat = now;
}

void XrceClientSession::send_acknack()
{
	uint8_t payload[8];
	const int n = encode_acknack(payload, sizeof(payload), _in_reliable.acknack());

	if (n > 0) {
		send_single(Submessage::AckNack, payload, size_t(n), false);
	}
}

// Hands on messages that were held back behind a gap, stopping when the next in order is not
// there.
void XrceClientSession::deliver_stored()
{
	size_t len = 0;

	while (const uint8_t *m = _in_reliable.next_stored(&len)) {
		_session.read_message(m, len, on_submessage, this);
	}
}

void XrceClientSession::handle_message(const uint8_t *msg, size_t len)
{
	// The header bytes below are read only once this check has accepted the message.
	if (_session.check_message(msg, len) < 0) {
		return; // counted by the session
	}

	const uint8_t stream_id = msg[1];

	if (stream_id == STREAM_RELIABLE) {
		// Little-endian, unlike the ids: the bytes 0x34 0x12 give 0x1234.
		const uint16_t seq = uint16_t(msg[2] | (msg[3] << 8));

		if (_in_reliable.receive(seq, msg, len)) {
			_session.read_message(msg, len, on_submessage, this);
			deliver_stored();
		}

		// Sent even when nothing was delivered: after a gap the agent learns what is missing, and
		// after a repeat that the message had arrived.
		send_acknack();
		return;
	}

	if (stream_id > STREAM_RELIABLE) {
		_dropped++; // no such input stream
		return;
	}

	// Messages on the lower stream ids are handled as they come, without reordering or
	// acknowledgement.
	_session.read_message(msg, len, on_submessage, this);
}

// read_message() takes a plain function and a context pointer, so this leads back to the object.
void XrceClientSession::on_submessage(void *ctx, uint8_t stream_id, const SubmessageView &sub)
{
	static_cast<XrceClientSession *>(ctx)->handle_submessage(stream_id, sub);
}

void XrceClientSession::handle_submessage(uint8_t stream_id, const SubmessageView &sub)
{
	switch (sub.id) {
	case Submessage::StatusAgent: {
			const int r = _session.handle_status_agent(sub);

			// Other results leave the wait running, so a status that does not settle the matter
			// cannot end create() early.
			if (_wait == Wait::Created && (r == 0 || r == -EPERM)) {
				_wait_done = true;
			}

			return;
		}

	case Submessage::Status:
		handle_status(sub);
		return;

	case Submessage::Info: {
			ObjectReply r{};

			if (decode_object_reply(sub.payload, sub.length, r) != 0) {
				_dropped++;

			} else if (status_ok(r.status)) {
				_pong = true;
				// Combined with the old value, so that a further submessage in the same message
				// cannot undo a wait already met.
				_wait_done = _wait_done || _wait == Wait::Pong;
			}

			return;
		}

	case Submessage::Data:
		handle_data(stream_id, sub);
		return;

	case Submessage::AckNack: {
			AckNack a{};

			if (decode_acknack(sub.payload, sub.length, a) != 0 || a.stream_id != STREAM_RELIABLE) {
				_dropped++;

			} else {
				// Needs the transport because messages the agent reports missing are sent again
				// from here.
				_out_reliable.on_acknack(a, _transport);
				_wait_done = _wait_done || (_wait == Wait::Room && _out_reliable.unacked() < XrceOutputReliable::HISTORY);
			}

			return;
		}

	case Submessage::Heartbeat: {
			Heartbeat h{};

			if (decode_heartbeat(sub.payload, sub.length, h) != 0 || h.stream_id != STREAM_RELIABLE) {
				_dropped++;

			} else {
				// A heartbeat can release stored messages when the agent no longer offers those
				// before them, so delivery comes before the acknowledgement.
				_in_reliable.on_heartbeat(h);
				deliver_stored();
				send_acknack();
			}

			return;
		}

	case Submessage::TimestampReply: {
			TimestampReply t{};

			if (parse_timestamp_reply(sub, t) != 0) {
				_dropped++;
				return;
			}

			const int64_t now_ns = int64_t(hrt_absolute_time()) * 1000;

			// With a callback set, the offset is left to it. Otherwise, with originate 100,
			// receive 1110, transmit 1120 and now 130, the differences 1010 and 990 average to an
			// offset of 1000.
			if (_time_cb) {
				_time_cb(*this, now_ns, t.transmit_ns, t.receive_ns, t.originate_ns, _time_ctx);

			} else {
				// agent minus client, the round trip split evenly
				_time_offset_ns = ((t.receive_ns - t.originate_ns) + (t.transmit_ns - now_ns)) / 2;
			}

			_wait_done = _wait_done || _wait == Wait::TimeReply;
			return;
		}

	default:
		_dropped++;
		return;
	}
}

void XrceClientSession::handle_status(const SubmessageView &sub)
{
	ObjectReply r{};

	if (decode_object_reply(sub.payload, sub.length, r) != 0) {
		_dropped++;
		return;
	}

	// An answer to the latest delete request ends the wait, whatever status it carries.
	if (_wait == Wait::Deleted && r.request_id == _wait_request) {
		_wait_done = true;
		return;
	}

	// Statuses outside such a wait are passed over, so a caller that needs one must list its
	// request before running the session for anything else.
	if (_wait != Wait::Statuses) {
		return;
	}

	// Goes on after a match, so that an id listed twice gets both entries filled and the wait can
	// end.
	for (size_t i = 0; i < _wait_count; i++) {
		if (_wait_requests[i] == r.request_id) {
			_wait_status[i] = r.status;
		}
	}

	_wait_done = all_answered();
}

bool XrceClientSession::all_answered() const
{
	// a request that could not be buffered (id 0) gets no answer
	for (size_t i = 0; i < _wait_count; i++) {
		if (_wait_requests[i] != 0 && _wait_status[i] == STATUS_NONE) {
			return false;
		}
	}

	return true;
}

void XrceClientSession::handle_data(uint8_t stream_id, const SubmessageView &sub)
{
	if (sub.length < BASE_OBJECT_REQUEST_SIZE) {
		_dropped++;
		return;
	}

	const uint16_t request_id = get_be16(sub.payload);
	const uint16_t raw = get_be16(sub.payload + 2);
	// The upper 12 bits are the id and the lower 4 the kind: 0x0016 gives id 1, kind 6.
	const XrceObjectId id{uint16_t(raw >> 4), ObjectKind(raw & 0x0F)};
	const uint8_t *data = sub.payload + BASE_OBJECT_REQUEST_SIZE;
	const size_t len = sub.length - BASE_OBJECT_REQUEST_SIZE;

	// A replier's data starts with the requester's sample identity, split off here for the reply
	// to carry back. Data too short to hold one is counted as dropped.
	if (id.kind == ObjectKind::Replier && len >= SAMPLE_IDENTITY_SIZE && _request_cb) {
		SampleIdentity sample_id;
		memcpy(sample_id.bytes, data, SAMPLE_IDENTITY_SIZE);
		_request_cb(*this, id, request_id, sample_id, data + SAMPLE_IDENTITY_SIZE, len - SAMPLE_IDENTITY_SIZE,
			    _request_ctx);

	} else if (id.kind == ObjectKind::DataReader && _topic_cb) {
		_topic_cb(*this, id, request_id, stream_id, data, len, _topic_ctx);

	} else {
		_dropped++;
	}
}

} // namespace uxrce_dds
