/*
 * Builds the payloads of the client's XRCE submessages and reads those it receives. Each encoder
 * lays a CdrBuffer over the caller's memory, writes the fields in wire order and lets finish()
 * turn the buffer's state into a length or -ENOSPC. The CREATE encoders share a common head, and
 * those with a binary representation enclose it between begin_binary() and end_binary(). The
 * decoders read all their fields first, check the buffer once and fill the caller's struct after
 * that. No state is kept between calls.
 */
#include "xrce_wire.h"

#include <cerrno>
#include <cstring>

#include <dds_cdr/CdrBuffer.h>

namespace uxrce_dds
{

namespace
{

using dds_cdr::CdrBuffer;

// Representation formats of CREATE.
constexpr uint8_t FORMAT_BY_REFERENCE = 1;
constexpr uint8_t FORMAT_AS_XML = 2;
constexpr uint8_t FORMAT_IN_BINARY = 3;

// These bits are combined into one byte: reliable with transient local gives 0x03.
constexpr uint8_t QOS_RELIABLE = 0x01;
constexpr uint8_t QOS_TRANSIENT_LOCAL = 0x02;
constexpr uint8_t QOS_KEEP_ALL = 0x04;

constexpr uint8_t INFO_ACTIVITY = 0x02;

// Written as two single bytes because ids go high byte first whatever the buffer's byte order; it
// also means that no alignment padding is inserted. 0xFFFD becomes 0xFF 0xFD.
void put_id(CdrBuffer &b, uint16_t raw)
{
	b.put(uint8_t(raw >> 8));
	b.put(uint8_t(raw));
}

// The length counts the terminating zero, which is sent too: "ab" gives the count 3 and then three
// bytes. The pointer must not be null.
void put_string(CdrBuffer &b, const char *s)
{
	const size_t n = strlen(s);
	b.put(uint32_t(n + 1));

	for (size_t i = 0; i <= n; i++) {
		b.put(uint8_t(s[i]));
	}
}

// A presence byte comes first, and a null pointer sends just that byte as false. An empty string
// is still present and is sent with length 1.
void put_optional_string(CdrBuffer &b, const char *s)
{
	b.put(s != nullptr);

	if (s) {
		put_string(b, s);
	}
}

void put_object_request(CdrBuffer &b, uint16_t request_id, uint16_t raw_object_id)
{
	put_id(b, request_id);
	put_id(b, raw_object_id);
}

// CREATE head: the request, the object's kind and its representation format.
void put_create_head(CdrBuffer &b, uint16_t request_id, XrceObjectId id, uint8_t format)
{
	put_object_request(b, request_id, id.raw());
	b.put(uint8_t(id.kind));
	b.put(format);
}

// A binary representation: its byte count, then its own CDR (which starts 4-aligned, so its
// alignment is the same counted from either start). The count's place, or SIZE_MAX.
size_t begin_binary(CdrBuffer &b)
{
	// Reserves room for the count, which is not known until the content has been written;
	// end_binary() fills it in.
	b.put(uint32_t(0));
	return b.ok() ? b.position() : SIZE_MAX;
}

void end_binary(CdrBuffer &b, uint8_t *out, size_t start)
{
	// Must come before the arithmetic below, as start is SIZE_MAX when the reservation failed.
	if (!b.ok()) {
		return;
	}

	// For encode_create_group() the head takes 6 bytes and the count is aligned to 8, so start is
	// 12. Two flags move the position to 14, and the count 2 goes into bytes 8 to 11.
	const uint32_t n = uint32_t(b.position() - start);
	// A second buffer over just these four bytes patches the count without moving the position of
	// b.
	CdrBuffer count(out + start - 4, 4);
	count.put(n);
}

// The encoders do not check single writes, so they depend on ok() still reporting an earlier write
// that did not fit.
int finish(const CdrBuffer &b)
{
	return b.ok() ? int(b.position()) : -ENOSPC;
}

uint16_t get_id(CdrBuffer &b)
{
	// Two statements fix the order of the reads; within a single expression the compiler could
	// take the low byte first.
	const uint8_t hi = b.get<uint8_t>();
	const uint8_t lo = b.get<uint8_t>();
	return uint16_t((hi << 8) | lo);
}

} // namespace

int encode_base_request(uint8_t *out, size_t size, uint16_t request_id, uint16_t raw_object_id)
{
	CdrBuffer b(out, size);
	put_object_request(b, request_id, raw_object_id);
	return finish(b);
}

int encode_create_participant(uint8_t *out, size_t size, uint16_t request_id, XrceObjectId id, bool by_reference,
			      const char *text, int16_t domain_id)
{
	CdrBuffer b(out, size);
	// The flag decides how text is understood: as the name of a reference or as an XML
	// description. The bytes that follow are laid out alike for both.
	put_create_head(b, request_id, id, by_reference ? FORMAT_BY_REFERENCE : FORMAT_AS_XML);
	put_string(b, text);
	b.put(domain_id);
	return finish(b);
}

int encode_create_topic(uint8_t *out, size_t size, uint16_t request_id, XrceObjectId id, XrceObjectId participant,
			const char *topic_name, const char *type_name)
{
	CdrBuffer b(out, size);
	put_create_head(b, request_id, id, FORMAT_IN_BINARY);
	const size_t start = begin_binary(b);
	put_string(b, topic_name);
	put_string(b, type_name);
	end_binary(b, out, start);
	// The parent's id stands behind the binary part and is not included in its byte count.
	put_id(b, participant.raw());
	return finish(b);
}

int encode_create_group(uint8_t *out, size_t size, uint16_t request_id, XrceObjectId id, XrceObjectId participant)
{
	CdrBuffer b(out, size);
	put_create_head(b, request_id, id, FORMAT_IN_BINARY);
	const size_t start = begin_binary(b);
	b.put(false); // no name
	b.put(false); // no QoS
	end_binary(b, out, start);
	put_id(b, participant.raw());
	return finish(b);
}

int encode_create_endpoint(uint8_t *out, size_t size, uint16_t request_id, XrceObjectId id, XrceObjectId parent,
			   const char *topic_name, const Qos &qos)
{
	uint8_t flags = 0;
	flags |= qos.reliability == Reliability::Reliable ? QOS_RELIABLE : 0;
	flags |= qos.durability == Durability::TransientLocal ? QOS_TRANSIENT_LOCAL : 0;
	flags |= qos.history == History::KeepAll ? QOS_KEEP_ALL : 0;

	CdrBuffer b(out, size);
	put_create_head(b, request_id, id, FORMAT_IN_BINARY);
	const size_t start = begin_binary(b);
	put_string(b, topic_name);
	b.put(true); // QoS
	b.put(flags);
	b.put(true); // the history depth is always given, 0 included
	b.put(qos.depth);
	end_binary(b, out, start);
	put_id(b, parent.raw());
	return finish(b);
}

int encode_create_replier(uint8_t *out, size_t size, uint16_t request_id, XrceObjectId id, XrceObjectId participant,
			  const char *service_name, const char *request_type, const char *reply_type,
			  const char *request_topic, const char *reply_topic)
{
	CdrBuffer b(out, size);
	put_create_head(b, request_id, id, FORMAT_IN_BINARY);
	const size_t start = begin_binary(b);
	put_string(b, service_name);
	put_string(b, request_type);
	put_string(b, reply_type);
	// Either topic name may be null and is then sent as absent, whereas the service and type names
	// are required.
	put_optional_string(b, request_topic);
	put_optional_string(b, reply_topic);
	end_binary(b, out, start);
	put_id(b, participant.raw());
	return finish(b);
}

int encode_read_data(uint8_t *out, size_t size, uint16_t request_id, XrceObjectId id, uint8_t input_stream_id,
		     uint16_t max_samples)
{
	CdrBuffer b(out, size);
	// The fields fall on their natural alignment without padding: four id bytes, four single bytes
	// and four 16-bit values make 16 bytes.
	put_object_request(b, request_id, id.raw());
	b.put(input_stream_id);
	b.put(uint8_t(0)); // FORMAT_DATA
	b.put(false);      // no content filter
	b.put(true);       // delivery control: only the sample count is limited
	b.put(max_samples);
	b.put(uint16_t(0)); // max elapsed time
	b.put(uint16_t(0)); // max bytes per second
	b.put(uint16_t(0)); // min pace period
	return finish(b);
}

int encode_get_info(uint8_t *out, size_t size, uint16_t request_id)
{
	CdrBuffer b(out, size);
	put_object_request(b, request_id, OBJECT_ID_AGENT);
	// Widened to 32 bits because the mask is a four-byte field on the wire.
	b.put(uint32_t(INFO_ACTIVITY));
	return finish(b);
}

int encode_acknack(uint8_t *out, size_t size, const AckNack &a)
{
	CdrBuffer b(out, size);
	b.put(a.first_unacked);
	// A bitmap of 0x0102 is sent as 0x02 0x01, and decode_acknack() joins the bytes in the same
	// order.
	b.put(uint8_t(a.nack_bitmap)); // the bitmap's two bytes, low first
	b.put(uint8_t(a.nack_bitmap >> 8));
	b.put(a.stream_id);
	return finish(b);
}

int encode_heartbeat(uint8_t *out, size_t size, const Heartbeat &h)
{
	CdrBuffer b(out, size);
	b.put(h.first_unacked);
	b.put(h.last_unacked);
	b.put(h.stream_id);
	return finish(b);
}

int decode_object_reply(const uint8_t *p, size_t len, ObjectReply &reply)
{
	CdrBuffer b(const_cast<uint8_t *>(p), len);
	const uint16_t request_id = get_id(b);
	const uint16_t object_id = get_id(b);
	const uint8_t status = b.get<uint8_t>();
	// Read although it is not used, so that a payload of five bytes counts as too short. Bytes
	// after the sixth are ignored.
	b.get<uint8_t>(); // implementation status

	if (!b.ok()) {
		return -EINVAL;
	}

	reply = ObjectReply{request_id, object_id, status};
	return 0;
}

int decode_acknack(const uint8_t *p, size_t len, AckNack &a)
{
	CdrBuffer b(const_cast<uint8_t *>(p), len);
	const uint16_t first = b.get<uint16_t>();
	const uint8_t lo = b.get<uint8_t>();
	const uint8_t hi = b.get<uint8_t>();
	const uint8_t stream = b.get<uint8_t>();

	if (!b.ok()) {
		return -EINVAL;
	}

	a = AckNack{first, uint16_t(lo | (hi << 8)), stream};
	return 0;
}

int decode_heartbeat(const uint8_t *p, size_t len, Heartbeat &h)
{
	CdrBuffer b(const_cast<uint8_t *>(p), len);
	const uint16_t first = b.get<uint16_t>();
	const uint16_t last = b.get<uint16_t>();
	const uint8_t stream = b.get<uint8_t>();

	if (!b.ok()) {
		return -EINVAL;
	}

	// Reached once all three fields were there, so h keeps its old contents on failure.
	h = Heartbeat{first, last, stream};
	return 0;
}

} // namespace uxrce_dds
