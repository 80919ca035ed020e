/*
 * Runs the agent's side of one XRCE client's session: parses its messages, makes and deletes its
 * DDS objects through the backend, and returns statuses and samples. Submessages on stream none
 * are handled at once; other streams pass a sequence check before dispatch, and their replies
 * collect in _pending until flush packs, numbers and sends them. _objects records what was made
 * for the client and decides which requests reach the backend. Nothing here locks, so calls must
 * not overlap, and acknowledgements and queued output leave only through flush.
 */
#include "xrce_agent.h"

#include <cerrno>
#include <cstring>

namespace xrce_agent
{

namespace
{

uint8_t status_of(int ret)
{
	switch (ret) {
	case 0: return STATUS_OK;

	case -ENOENT: return STATUS_ERR_UNKNOWN_REFERENCE;

	case -EEXIST: return STATUS_ERR_ALREADY_EXISTS;

	case -EINVAL: return STATUS_ERR_INVALID_DATA;

	case -ENOMEM: return STATUS_ERR_RESOURCES;

	case -ENOTSUP: return STATUS_ERR_INCOMPATIBLE;

	default: return STATUS_ERR_DDS_ERROR;
	}
}

bool is_reliable(uint8_t stream_id) { return stream_id >= STREAM_RELIABLE; }

} // namespace

XrceAgent::XrceAgent(DdsBackend &dds, SendFn send, void *send_ctx, ClockFn clock) :
	_dds(dds), _send(send), _send_ctx(send_ctx), _clock(clock)
{
}

void XrceAgent::handle_message(const uint8_t *msg, size_t len)
{
	MessageHeader header{};
	std::vector<Submessage> subs;

	if (!parse_message(msg, len, &header, &subs)) {
		_counters.malformed++;
		return;
	}

	// before any session: the ping and CREATE_CLIENT on stream none
	if (header.stream_id == STREAM_NONE) {
		// Every submessage must be one of these two kinds; a message that mixes in others has to
		// pass the session check below.
		bool sessionless = true;

		for (const Submessage &s : subs) {
			sessionless = sessionless && (s.id == SubmessageId::GetInfo || s.id == SubmessageId::CreateClient);
		}

		if (sessionless) {
			for (const Submessage &s : subs) {
				handle_submessage(header, s);
			}

			return;
		}
	}

	// Headers with an id below SESSION_ID_WITHOUT_KEY carry the client key, so it must match as
	// well.
	if (!_session || header.session_id != _session_id
	    || (header.session_id < SESSION_ID_WITHOUT_KEY && memcmp(header.client_key, _client_key, 4) != 0)) {
		_counters.wrong_session++;
		return;
	}

	if (header.stream_id == STREAM_NONE) {
		for (const Submessage &s : subs) {
			handle_submessage(header, s);

			if (!_session) {
				break;
			}
		}

		return;
	}

	handle_stream_message(header, msg, len);
}

void XrceAgent::handle_stream_message(const MessageHeader &header, const uint8_t *msg, size_t len)
{
	const uint8_t stream = header.stream_id;

	if (!is_reliable(stream)) {
		auto last = _best_effort_in.find(stream);

		// The first message on a stream is taken whatever its number. Later ones must be newer, so
		// a late or repeated one is dropped, while a gap is accepted.
		if (last != _best_effort_in.end() && !seq_newer(header.sequence_nr, last->second)) {
			_counters.stale++;
			return;
		}

		_best_effort_in[stream] = header.sequence_nr;
		dispatch(msg, len);
		return;
	}

	if (!_reliable_in[stream].receive(header.sequence_nr, msg, len)) {
		_counters.stale++;
	}

	// Set for a repeated message too, since a repeat may mean that the earlier ACKNACK was lost.
	_ack_due[stream] = true;

	for (;;) {
		// Looked up anew each time, since a dispatched message can clear _reliable_in through a
		// RESET or by ending the session.
		auto in = _reliable_in.find(stream);

		if (!_session || in == _reliable_in.end() || !in->second.next_deliverable(&_delivered)) {
			break;
		}

		const std::vector<uint8_t> message = std::move(_delivered);
		_delivered.clear();
		dispatch(message.data(), message.size());
	}
}

void XrceAgent::dispatch(const uint8_t *msg, size_t len)
{
	MessageHeader header{};
	std::vector<Submessage> subs;

	if (!parse_message(msg, len, &header, &subs)) {
		_counters.malformed++;
		return;
	}

	for (const Submessage &s : subs) {
		handle_submessage(header, s);

		if (!_session) {
			return;
		}
	}
}

// A case that returns has dealt with the submessage. One that breaks out reaches the malformed
// count at the end, as when a submessage meant for stream none came on another stream.
void XrceAgent::handle_submessage(const MessageHeader &header, const Submessage &sub)
{
	const bool on_none = header.stream_id == STREAM_NONE;

	switch (sub.id) {
	case SubmessageId::CreateClient:
		if (on_none) {
			handle_create_client(header, sub);
			return;
		}

		break;

	case SubmessageId::GetInfo:
		handle_get_info(header, sub);
		return;

	case SubmessageId::Create:
		handle_create(header.stream_id, sub);
		return;

	case SubmessageId::Delete:
		handle_delete(header, sub);
		return;

	case SubmessageId::WriteData:
		handle_write_data(sub);
		return;

	case SubmessageId::ReadData:
		handle_read_data(header.stream_id, sub);
		return;

	case SubmessageId::Timestamp:
		if (on_none) {
			handle_timestamp(header, sub);
			return;
		}

		break;

	case SubmessageId::AckNack: {
			AckNack a{};

			if (!on_none || decode_acknack(sub, &a) < 0 || !is_reliable(a.stream_id)) {
				break;
			}

			std::vector<ReliableOutput::Out> resend;
			// The pointers in resend refer to bodies the stream holds, so they are used before
			// anything can change it. Resending does not wait for flush.
			_reliable_out[a.stream_id].acknack(a, &resend);

			for (const ReliableOutput::Out &o : resend) {
				send_message(a.stream_id, o.seq, *o.body);
			}

			return;
		}

	case SubmessageId::Heartbeat: {
			Heartbeat h{};

			if (!on_none || decode_heartbeat(sub, &h) < 0 || !is_reliable(h.stream_id)) {
				break;
			}

			_reliable_in[h.stream_id].heartbeat(h);
			_ack_due[h.stream_id] = true;
			return;
		}

	case SubmessageId::Reset:
		reset_streams();
		return;

	default:
		_counters.unknown_id++;
		return;
	}

	_counters.malformed++;
}

void XrceAgent::handle_create_client(const MessageHeader &header, const Submessage &sub)
{
	CreateClientRequest c{};

	if (decode_create_client(sub, &c) < 0) {
		_counters.malformed++;
		return;
	}

	if (c.version_major != 1) {
		send_now(header.session_id, SubmessageId::StatusAgent, encode_status_agent(STATUS_ERR_INCOMPATIBLE));
		return;
	}

	// one client per link: a new CREATE_CLIENT (of this key or another) starts afresh
	if (_session) {
		// Done while the old objects are still recorded, so that the backend is told to remove
		// them.
		end_session();
	}

	_session = true;
	_session_id = c.session_id;
	memcpy(_client_key, c.client_key, 4);
	// Held to 64..4096: 32 becomes 64, and 9000 becomes 4096.
	_mtu = c.mtu < 64 ? 64 : (c.mtu > 4096 ? 4096 : c.mtu);
	reset_streams();
	// The reply goes out under the session id of the request's header, which may differ from the
	// new _session_id.
	send_now(header.session_id, SubmessageId::StatusAgent, encode_status_agent(STATUS_OK));
}

bool XrceAgent::parent_is(uint16_t parent, ObjectKind kind) const
{
	auto it = _objects.find(parent);
	return it != _objects.end() && it->second.kind == kind;
}

// The backend is asked only when the parent exists and has the right kind; otherwise the result is
// -ENOENT, which the client sees as an unknown reference. A participant needs no parent.
int XrceAgent::create_object(const CreateRequest &c)
{
	switch (c.kind) {
	case ObjectKind::Participant:
		return _dds.create_participant(c.object_id, c.domain_id, c.format == FORMAT_BY_REFERENCE, c.text);

	case ObjectKind::Topic:
		return parent_is(c.parent_id, ObjectKind::Participant) ?
		       _dds.create_topic(c.object_id, c.parent_id, c.name, c.type_name) : -ENOENT;

	case ObjectKind::Publisher:
		return parent_is(c.parent_id, ObjectKind::Participant) ? _dds.create_publisher(c.object_id, c.parent_id) : -ENOENT;

	case ObjectKind::Subscriber:
		return parent_is(c.parent_id, ObjectKind::Participant) ? _dds.create_subscriber(c.object_id, c.parent_id) : -ENOENT;

	case ObjectKind::DataWriter:
		return parent_is(c.parent_id, ObjectKind::Publisher) ?
		       _dds.create_writer(c.object_id, c.parent_id, c.name, c.qos) : -ENOENT;

	case ObjectKind::DataReader:
		return parent_is(c.parent_id, ObjectKind::Subscriber) ?
		       _dds.create_reader(c.object_id, c.parent_id, c.name, c.qos) : -ENOENT;

	case ObjectKind::Replier:
		if (!parent_is(c.parent_id, ObjectKind::Participant)) {
			return -ENOENT;
		}

		// Without topics of its own, a service named add gets rq/addRequest and rr/addReply.
		return _dds.create_replier(c.object_id, c.parent_id,
					   c.request_topic_present ? c.request_topic : "rq/" + c.name + "Request", c.type_name,
					   c.reply_topic_present ? c.reply_topic : "rr/" + c.name + "Reply", c.reply_type);

	default:
		return -ENOTSUP; // requesters: no client of this agent makes them
	}
}

void XrceAgent::handle_create(uint8_t stream_id, const Submessage &sub)
{
	CreateRequest c{};
	const int decoded = decode_create(sub, &c);

	if (decoded < 0) {
		_counters.malformed++;

		// the ids are readable: say why
		ObjectRequest r{};

		if (decode_object_request(sub, &r) == 0) {
			queue(stream_id, SubmessageId::Status, 0, encode_status(r.request_id, r.object_id, STATUS_ERR_INVALID_DATA));
		}

		return;
	}

	uint8_t status = STATUS_OK;
	auto existing = _objects.find(c.object_id);

	if (existing != _objects.end()) {
		// Replace wins over reuse when both flags are set. The old object goes together with its
		// children, and the lookup below then finds nothing and creates the new one.
		if (sub.flags & FLAG_REPLACE) {
			delete_object(c.object_id);

		} else if (sub.flags & FLAG_REUSE) {
			status = existing->second.representation == c.representation ? STATUS_OK_MATCHED : STATUS_ERR_MISMATCH;

		} else {
			status = STATUS_ERR_ALREADY_EXISTS;
		}
	}

	if (_objects.find(c.object_id) == _objects.end()) {
		status = status_of(create_object(c));

		// Recorded only on success, so _objects does not name an object that the backend refused.
		if (status == STATUS_OK) {
			_objects[c.object_id] = Object{c.kind, c.parent_id, c.representation};
		}
	}

	queue(stream_id, SubmessageId::Status, 0, encode_status(c.request_id, c.object_id, status));
}

// Removes an object after everything below it: for a participant with a publisher and its writer,
// the writer goes first, then the publisher, then the participant.
void XrceAgent::delete_object(uint16_t id)
{
	// Collected first, as the recursive calls erase from _objects and would break the iteration.
	std::vector<uint16_t> children;

	for (const auto &o : _objects) {
		// A participant's stored parent id is not a real link, so it is not followed. The id test
		// keeps an object from counting as its own child.
		if (o.first != id && o.second.parent == id && o.second.kind != ObjectKind::Participant) {
			children.push_back(o.first);
		}
	}

	for (uint16_t child : children) {
		delete_object(child);
	}

	_dds.remove(id);
	_objects.erase(id);
	_reads.erase(id);
}

void XrceAgent::end_session()
{
	std::vector<uint16_t> participants;

	// The other kinds are made only under an existing parent, so deleting the participants reaches
	// them all.
	for (const auto &o : _objects) {
		if (o.second.kind == ObjectKind::Participant) {
			participants.push_back(o.first);
		}
	}

	for (uint16_t p : participants) {
		delete_object(p);
	}

	_objects.clear();
	_reads.clear();
	_session = false;
	reset_streams();
}

// Forgets sequence numbers, unacknowledged output, due ACKNACKs and replies not yet flushed;
// reliable streams start again from 0 when next used. Objects and active reads stay.
void XrceAgent::reset_streams()
{
	_reliable_in.clear();
	_ack_due.clear();
	_best_effort_in.clear();
	_reliable_out.clear();
	_best_effort_out.clear();
	_pending.clear();
}

void XrceAgent::handle_delete(const MessageHeader &header, const Submessage &sub)
{
	ObjectRequest r{};

	if (decode_object_request(sub, &r) < 0) {
		_counters.malformed++;
		return;
	}

	if (r.object_id == CLIENT_OBJECT_ID) {
		const uint8_t session_id = _session_id;
		end_session();
		// Sent at once, because end_session has cleared the queues and flush sends nothing without
		// a session.
		send_now(session_id, SubmessageId::Status, encode_status(r.request_id, r.object_id, STATUS_OK));
		return;
	}

	uint8_t status = STATUS_ERR_UNKNOWN_REFERENCE;

	if (_objects.find(r.object_id) != _objects.end()) {
		delete_object(r.object_id);
		status = STATUS_OK;
	}

	queue(header.stream_id, SubmessageId::Status, 0, encode_status(r.request_id, r.object_id, status));
}

// No status goes back for a write; failures show only in the counters.
void XrceAgent::handle_write_data(const Submessage &sub)
{
	WriteDataRequest w{};

	if (decode_write_data(sub, &w) < 0 || (sub.flags & FLAG_FORMAT_MASK) != 0) {
		_counters.malformed++;
		return;
	}

	auto it = _objects.find(w.object_id);

	if (it == _objects.end()) {
		_counters.unknown_id++;
		return;
	}

	int ret = 0;

	if (it->second.kind == ObjectKind::DataWriter) {
		ret = _dds.write(w.object_id, w.data, w.length);

	} else if (it->second.kind == ObjectKind::Replier && w.length >= SAMPLE_IDENTITY_SIZE) {
		// A replier's data begins with the identity of the request it answers. The rest is the
		// reply, which may be empty.
		ret = _dds.reply(w.object_id, w.data, w.data + SAMPLE_IDENTITY_SIZE, w.length - SAMPLE_IDENTITY_SIZE);

	} else {
		_counters.malformed++;
		return;
	}

	if (ret < 0) {
		_counters.dds_errors++;
	}
}

void XrceAgent::handle_read_data(uint8_t stream_id, const Submessage &sub)
{
	ReadDataRequest r{};

	if (decode_read_data(sub, &r) < 0) {
		_counters.malformed++;
		return;
	}

	uint8_t status = STATUS_OK;
	auto it = _objects.find(r.object_id);

	if (it == _objects.end() || (it->second.kind != ObjectKind::DataReader && it->second.kind != ObjectKind::Replier)) {
		status = STATUS_ERR_UNKNOWN_REFERENCE;

	} else if (r.data_format != 0 || r.input_stream_id == STREAM_NONE) {
		status = STATUS_ERR_INCOMPATIBLE;

	} else {
		// A new request on the same object replaces the earlier one, including its stream and
		// remaining count.
		_reads[r.object_id] = Read{r.request_id, r.input_stream_id, r.max_samples};
	}

	queue(stream_id, SubmessageId::Status, 0, encode_status(r.request_id, r.object_id, status));
}

void XrceAgent::handle_get_info(const MessageHeader &header, const Submessage &sub)
{
	GetInfoRequest g{};

	if (decode_get_info(sub, &g) < 0) {
		_counters.malformed++;
		return;
	}

	send_now(header.session_id, SubmessageId::Info, encode_info(g.request_id, g.object_id));
}

void XrceAgent::handle_timestamp(const MessageHeader &header, const Submessage &sub)
{
	// Read before decoding, so that the reply can give the arrival time apart from the second
	// reading, taken as it is built.
	const Time received = _clock();
	Time originate{};

	if (decode_timestamp(sub, &originate) < 0) {
		_counters.malformed++;
		return;
	}

	send_now(header.session_id, SubmessageId::TimestampReply, encode_timestamp_reply(_clock(), received, originate));
}

void XrceAgent::on_sample(uint16_t reader_id, const uint8_t *identity, const uint8_t *sample, size_t len)
{
	auto it = _reads.find(reader_id);

	if (!_session || it == _reads.end()) {
		return;
	}

	Read &r = it->second;
	queue(r.stream_id, SubmessageId::Data, 0, encode_data(r.request_id, reader_id, identity, sample, len));

	// 0xFFFF means no limit. Otherwise each sample lowers the count: from 2, the second sample
	// ends the read.
	if (r.remaining != 0xFFFF && --r.remaining == 0) {
		_reads.erase(it);
	}
}

// Stream none has no queue: the submessage goes out at once as a message of its own, with flags 0.
void XrceAgent::queue(uint8_t stream_id, SubmessageId id, uint8_t flags, std::vector<uint8_t> payload)
{
	if (stream_id == STREAM_NONE) {
		send_now(_session_id, id, payload);
		return;
	}

	_pending[stream_id].push_back(PendingSub{id, flags, std::move(payload)});
}

void XrceAgent::send_now(uint8_t session_id, SubmessageId id, const std::vector<uint8_t> &payload)
{
	begin_message(_message, session_id, STREAM_NONE, 0, _client_key);
	add_submessage(_message, id, 0, payload);
	_send(_send_ctx, _message.data(), _message.size());
}

// The body already holds complete submessages, so only a header is put before it. A resend passes
// the same body and number again.
void XrceAgent::send_message(uint8_t stream_id, uint16_t seq, const std::vector<uint8_t> &body)
{
	begin_message(_message, _session_id, stream_id, seq, _client_key);
	_message.insert(_message.end(), body.begin(), body.end());
	_send(_send_ctx, _message.data(), _message.size());
}

std::vector<std::vector<uint8_t>> XrceAgent::pack(std::vector<PendingSub> &subs, size_t header_size)
{
	// bodies of whole submessages, each message within the client's MTU; a header is a multiple of
	// 4 long, so a body's padding is the same once the header is put before it
	std::vector<std::vector<uint8_t>> bodies;
	std::vector<uint8_t> body;

	for (const PendingSub &s : subs) {
		// One too large even for a message of its own is dropped alone; the rest still go.
		if (header_size + SUBMESSAGE_HEADER_SIZE + s.payload.size() > _mtu) {
			_counters.dropped_output++; // would need fragments
			continue;
		}

		if (!body.empty() && header_size + body.size() + submessage_space(body.size(), s.payload.size()) > _mtu) {
			bodies.push_back(std::move(body));
			body.clear();
		}

		add_submessage(body, s.id, s.flags, s.payload);
	}

	if (!body.empty()) {
		bodies.push_back(std::move(body));
	}

	subs.clear();
	return bodies;
}

void XrceAgent::flush(uint64_t now_ms)
{
	if (!_session) {
		return;
	}

	const size_t header_size = _session_id < SESSION_ID_WITHOUT_KEY ? HEADER_SIZE_WITH_KEY : HEADER_SIZE_WITHOUT_KEY;

	// One ACKNACK per stream answers however many messages came since the last flush.
	for (auto &due : _ack_due) {
		if (due.second) {
			due.second = false;
			send_now(_session_id, SubmessageId::AckNack, encode_acknack(_reliable_in[due.first].acknack(due.first)));
		}
	}

	bool sent_reliable = false;

	for (auto &p : _pending) {
		const uint8_t stream = p.first;

		for (std::vector<uint8_t> &body : pack(p.second, header_size)) {
			if (is_reliable(stream)) {
				// Refused before it has a sequence number, so the client sees no gap to wait on.
				if (!_reliable_out[stream].push(std::move(body))) {
					_counters.dropped_output++;
				}

			} else {
				uint16_t &seq = _best_effort_out[stream];
				send_message(stream, seq, body);
				seq = uint16_t(seq + 1);
			}
		}
	}

	// All reliable streams are visited, not just those with new output, since an ACKNACK may have
	// opened the window for messages queued earlier.
	for (auto &out : _reliable_out) {
		std::vector<ReliableOutput::Out> sendable;
		out.second.take_sendable(&sendable);

		for (const ReliableOutput::Out &o : sendable) {
			send_message(out.first, o.seq, *o.body);
			sent_reliable = true;
		}
	}

	// a heartbeat right after new reliable messages gets them acknowledged without waiting a period
	if (sent_reliable || now_ms - _last_heartbeat_ms >= HEARTBEAT_PERIOD_MS) {
		for (auto &out : _reliable_out) {
			if (out.second.unacknowledged()) {
				send_now(_session_id, SubmessageId::Heartbeat, encode_heartbeat(out.second.heartbeat(out.first)));
			}
		}

		// New reliable messages restart the period as well, so a timed heartbeat comes only after
		// HEARTBEAT_PERIOD_MS without any.
		_last_heartbeat_ms = now_ms;
	}
}

} // namespace xrce_agent
