#include "xrce_messages.h"

#include "cdr_stream.h"

#include <cerrno>
#include <cstring>

namespace xrce_agent
{

bool parse_message(const uint8_t *msg, size_t len, MessageHeader *header, std::vector<Submessage> *subs)
{
	subs->clear();

	if (len < HEADER_SIZE_WITHOUT_KEY) {
		return false;
	}

	header->session_id = msg[0];
	header->stream_id = msg[1];
	header->sequence_nr = uint16_t(msg[2] | (msg[3] << 8));
	memset(header->client_key, 0, sizeof(header->client_key));
	size_t pos = HEADER_SIZE_WITHOUT_KEY;

	if (header->session_id < SESSION_ID_WITHOUT_KEY) {
		if (len < HEADER_SIZE_WITH_KEY) {
			return false;
		}

		memcpy(header->client_key, msg + 4, 4);
		pos = HEADER_SIZE_WITH_KEY;
	}

	while (pos < len) {
		if (pos + SUBMESSAGE_HEADER_SIZE > len) {
			return false;
		}

		const size_t length = size_t(msg[pos + 2] | (msg[pos + 3] << 8));

		if (pos + SUBMESSAGE_HEADER_SIZE + length > len) {
			return false;
		}

		subs->push_back(Submessage{SubmessageId(msg[pos]), msg[pos + 1], msg + pos + SUBMESSAGE_HEADER_SIZE, length});
		pos = (pos + SUBMESSAGE_HEADER_SIZE + length + 3) & ~size_t(3);
	}

	return !subs->empty();
}

int decode_create_client(const Submessage &sub, CreateClientRequest *out)
{
	CdrReader r(sub.payload, sub.length);
	uint8_t cookie[4];
	r.octets(cookie, 4);
	out->version_major = r.u8();
	r.u8(); // version minor
	r.skip(2); // vendor id
	r.octets(out->client_key, 4);
	out->session_id = r.u8();

	if (r.optional()) { // properties: a sequence of name/value string pairs
		const uint32_t n = r.u32();

		for (uint32_t i = 0; i < n && r.ok(); i++) {
			r.string();
			r.string();
		}
	}

	out->mtu = r.u16();
	return r.ok() && memcmp(cookie, "XRCE", 4) == 0 ? 0 : -EINVAL;
}

namespace
{

// The representation's bytes of a binary format: uint32 count, then a CDR stream of its own.
bool binary_bytes(CdrReader &r, const uint8_t **data, size_t *len)
{
	const uint32_t n = r.u32();

	if (!r.ok() || n > r.remaining()) {
		return false;
	}

	*data = r.here();
	*len = n;
	r.skip(n);
	return true;
}

void decode_qos(CdrReader &b, QosRequest *qos)
{
	qos->present = b.optional();
	qos->flags = 0;
	qos->depth_present = false;
	qos->depth = 0;

	if (qos->present) {
		qos->flags = b.u8();
		qos->depth_present = b.optional();

		if (qos->depth_present) {
			qos->depth = b.u16();
		}
	}
}

bool decode_binary(ObjectKind kind, const uint8_t *data, size_t len, CreateRequest *out)
{
	CdrReader b(data, len);

	switch (kind) {
	case ObjectKind::Topic:
		out->name = b.string();
		out->type_name = b.string();
		break;

	case ObjectKind::Publisher:
	case ObjectKind::Subscriber:
		if (b.optional()) {
			b.string();
		}

		if (b.optional()) {
			// a group's QoS (partitions, group data): taken as the defaults
			return false;
		}

		break;

	case ObjectKind::DataWriter:
	case ObjectKind::DataReader:
		out->name = b.string();
		decode_qos(b, &out->qos);
		break;

	case ObjectKind::Replier:
	case ObjectKind::Requester:
		out->name = b.string();
		out->type_name = b.string();
		out->reply_type = b.string();
		out->request_topic_present = b.optional();

		if (out->request_topic_present) {
			out->request_topic = b.string();
		}

		out->reply_topic_present = b.optional();

		if (out->reply_topic_present) {
			out->reply_topic = b.string();
		}

		break;

	default:
		return false;
	}

	return b.ok();
}

} // namespace

int decode_create(const Submessage &sub, CreateRequest *out)
{
	CdrReader r(sub.payload, sub.length);
	out->request_id = r.id16();
	out->object_id = r.id16();
	const size_t variant_start = r.position();
	out->kind = ObjectKind(r.u8());
	out->format = r.u8();
	out->qos = QosRequest{false, 0, false, 0};
	out->request_topic_present = false;
	out->reply_topic_present = false;

	if (!r.ok() || kind_of(out->object_id) != out->kind) {
		return -EINVAL;
	}

	if (out->kind == ObjectKind::Participant) {
		if (out->format != FORMAT_BY_REFERENCE && out->format != FORMAT_AS_XML) {
			return -EINVAL;
		}

		out->text = r.string();
		out->domain_id = r.i16();

	} else {
		const uint8_t *data = nullptr;
		size_t len = 0;

		if (out->format != FORMAT_IN_BINARY || !binary_bytes(r, &data, &len) || !decode_binary(out->kind, data, len, out)) {
			return -EINVAL;
		}

		out->parent_id = r.id16();
	}

	if (!r.ok()) {
		return -EINVAL;
	}

	out->representation.assign(sub.payload + variant_start, sub.payload + r.position());
	return 0;
}

int decode_object_request(const Submessage &sub, ObjectRequest *out)
{
	CdrReader r(sub.payload, sub.length);
	out->request_id = r.id16();
	out->object_id = r.id16();
	return r.ok() ? 0 : -EINVAL;
}

int decode_read_data(const Submessage &sub, ReadDataRequest *out)
{
	CdrReader r(sub.payload, sub.length);
	out->request_id = r.id16();
	out->object_id = r.id16();
	out->input_stream_id = r.u8();
	out->data_format = r.u8();

	if (r.optional()) {
		r.string(); // a content filter: the agent delivers every sample
	}

	out->max_samples = 0xFFFF;

	if (r.optional()) {
		out->max_samples = r.u16();
		r.u16(); // max_elapsed_time
		r.u16(); // max_bytes_per_second
		r.u16(); // min_pace_period
	}

	return r.ok() ? 0 : -EINVAL;
}

int decode_write_data(const Submessage &sub, WriteDataRequest *out)
{
	CdrReader r(sub.payload, sub.length);
	out->request_id = r.id16();
	out->object_id = r.id16();

	if (!r.ok()) {
		return -EINVAL;
	}

	out->data = r.here();
	out->length = r.remaining();
	return 0;
}

int decode_get_info(const Submessage &sub, GetInfoRequest *out)
{
	CdrReader r(sub.payload, sub.length);
	out->request_id = r.id16();
	out->object_id = r.id16();
	out->info_mask = r.u32();
	return r.ok() ? 0 : -EINVAL;
}

int decode_timestamp(const Submessage &sub, Time *out)
{
	CdrReader r(sub.payload, sub.length);
	out->seconds = r.i32();
	out->nanoseconds = r.u32();
	return r.ok() ? 0 : -EINVAL;
}

int decode_acknack(const Submessage &sub, AckNack *out)
{
	CdrReader r(sub.payload, sub.length);
	out->first_unacked = r.u16();
	uint8_t bitmap[2] {};
	r.octets(bitmap, 2);
	out->nack_bitmap = uint16_t(bitmap[0] | (bitmap[1] << 8));
	out->stream_id = r.u8();
	return r.ok() ? 0 : -EINVAL;
}

int decode_heartbeat(const Submessage &sub, Heartbeat *out)
{
	CdrReader r(sub.payload, sub.length);
	out->first_unacked = r.u16();
	out->last_unacked = r.u16();
	out->stream_id = r.u8();
	return r.ok() ? 0 : -EINVAL;
}

std::vector<uint8_t> encode_status_agent(uint8_t status)
{
	std::vector<uint8_t> out;
	CdrWriter w(out);
	w.u8(status);
	w.u8(0);
	const uint8_t representation[] = {'X', 'R', 'C', 'E', 1, 0, 0, 0};
	w.octets(representation, sizeof(representation));
	w.boolean(false); // no properties
	return out;
}

namespace
{

// BaseObjectReply: the related request, then the result status.
void put_object_reply(CdrWriter &w, uint16_t request_id, uint16_t object_id, uint8_t status)
{
	w.id16(request_id);
	w.id16(object_id);
	w.u8(status);
	w.u8(0);
}

} // namespace

std::vector<uint8_t> encode_status(uint16_t request_id, uint16_t object_id, uint8_t status)
{
	std::vector<uint8_t> out;
	CdrWriter w(out);
	put_object_reply(w, request_id, object_id, status);
	return out;
}

std::vector<uint8_t> encode_info(uint16_t request_id, uint16_t object_id)
{
	std::vector<uint8_t> out;
	CdrWriter w(out);
	put_object_reply(w, request_id, object_id, STATUS_OK);
	w.boolean(false); // no configuration
	w.boolean(true);  // activity
	w.u8(uint8_t(ObjectKind::Agent));
	w.i16(1);         // available
	w.u32(0);         // no transport addresses
	return out;
}

std::vector<uint8_t> encode_timestamp_reply(const Time &transmit, const Time &receive, const Time &originate)
{
	std::vector<uint8_t> out;
	CdrWriter w(out);

	for (const Time *t : {&transmit, &receive, &originate}) {
		w.i32(t->seconds);
		w.u32(t->nanoseconds);
	}

	return out;
}

std::vector<uint8_t> encode_acknack(const AckNack &a)
{
	std::vector<uint8_t> out;
	CdrWriter w(out);
	w.u16(a.first_unacked);
	w.u8(uint8_t(a.nack_bitmap));
	w.u8(uint8_t(a.nack_bitmap >> 8));
	w.u8(a.stream_id);
	return out;
}

std::vector<uint8_t> encode_heartbeat(const Heartbeat &h)
{
	std::vector<uint8_t> out;
	CdrWriter w(out);
	w.u16(h.first_unacked);
	w.u16(h.last_unacked);
	w.u8(h.stream_id);
	return out;
}

std::vector<uint8_t> encode_data(uint16_t request_id, uint16_t object_id, const uint8_t *identity,
				 const uint8_t *sample, size_t len)
{
	std::vector<uint8_t> out;
	CdrWriter w(out);
	w.id16(request_id);
	w.id16(object_id);

	if (identity) {
		w.octets(identity, SAMPLE_IDENTITY_SIZE);
	}

	w.octets(sample, len);
	return out;
}

void begin_message(std::vector<uint8_t> &out, uint8_t session_id, uint8_t stream_id, uint16_t seq,
		   const uint8_t client_key[4])
{
	out.clear();
	out.push_back(session_id);
	out.push_back(stream_id);
	out.push_back(uint8_t(seq));
	out.push_back(uint8_t(seq >> 8));

	if (session_id < SESSION_ID_WITHOUT_KEY) {
		out.insert(out.end(), client_key, client_key + 4);
	}
}

size_t submessage_space(size_t message_size, size_t payload_size)
{
	return ((message_size + 3) & ~size_t(3)) - message_size + SUBMESSAGE_HEADER_SIZE + payload_size;
}

void add_submessage(std::vector<uint8_t> &out, SubmessageId id, uint8_t flags, const std::vector<uint8_t> &payload)
{
	while (out.size() % 4 != 0) {
		out.push_back(0);
	}

	out.push_back(uint8_t(id));
	out.push_back(uint8_t(flags | FLAG_LITTLE_ENDIAN));
	out.push_back(uint8_t(payload.size()));
	out.push_back(uint8_t(payload.size() >> 8));
	out.insert(out.end(), payload.begin(), payload.end());
}

} // namespace xrce_agent
