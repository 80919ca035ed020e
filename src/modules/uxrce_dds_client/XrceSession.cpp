/*
 * Builds the headers and submessages of one session's messages and checks and walks the received
 * ones. Outgoing sequence numbers come from the counters in _next_out, except in write_header(),
 * whose caller supplies the number. read_message() validates a message, filters old ones on
 * best-effort streams through _seen_in and _last_in, and then calls back for each submessage.
 * _created is set by an accepted handle_status_agent() and cleared by reset(), which also restarts
 * the numbering.
 */
#include "XrceSession.h"

#include <cerrno>
#include <cstring>

namespace uxrce_dds
{

namespace
{

constexpr uint8_t FLAG_LITTLE_ENDIAN = 0x01;
constexpr size_t SUBMESSAGE_HEADER = 4;

void put_key(uint8_t *p, uint32_t key)
{
	// a client key travels as 4 octets, most significant first
	p[0] = uint8_t(key >> 24);
	p[1] = uint8_t(key >> 16);
	p[2] = uint8_t(key >> 8);
	p[3] = uint8_t(key);
}

} // namespace

int XrceSession::build_create_client(uint8_t *out, size_t size) const
{
	// CLIENT_Representation: cookie "XRCE", version 1.0, vendor, client key, session id,
	// no properties, the MTU (uint16, aligned to 2 within the payload)
	uint8_t client[16] = {'X', 'R', 'C', 'E', 0x01, 0x00, 0x00, 0x00};
	put_key(client + 8, _client_key);
	client[12] = _session_id;
	client[13] = 0; // no properties
	// Low byte first, as the little-endian flag on the submessage announces: 512 goes out as 0x00,
	// 0x02.
	client[14] = uint8_t(MTU);
	client[15] = uint8_t(MTU >> 8);

	const int header = begin_sessionless(out, size);

	if (header < 0) {
		return header;
	}

	size_t pos = size_t(header);
	const int ret = add_submessage(out, size, &pos, Submessage::CreateClient, FLAG_LITTLE_ENDIAN, client,
				       sizeof(client));
	return ret < 0 ? ret : int(pos);
}

int XrceSession::begin_sessionless(uint8_t *out, size_t size) const
{
	// The mask keeps only the top bit: 0x81 becomes 0x80 with a 4-byte header, while an id below
	// 0x80 becomes 0x00 and needs 8 bytes to hold the key.
	const uint8_t none = _session_id & SESSION_ID_WITHOUT_CLIENT_KEY;
	const size_t header = none < SESSION_ID_WITHOUT_CLIENT_KEY ? 8 : 4;

	if (size < header) {
		return -ENOSPC;
	}

	out[0] = none;
	out[1] = STREAM_NONE;
	out[2] = 0;
	out[3] = 0;

	if (header == 8) {
		put_key(out + 4, _client_key);
	}

	return int(header);
}

int XrceSession::write_header(uint8_t stream_id, uint16_t seq, uint8_t *out, size_t size) const
{
	if (size < header_size()) {
		return -ENOSPC;
	}

	out[0] = _session_id;
	out[1] = stream_id;
	out[2] = uint8_t(seq);
	out[3] = uint8_t(seq >> 8);

	if (header_size() == 8) {
		put_key(out + 4, _client_key);
	}

	return int(header_size());
}

int XrceSession::begin_message(uint8_t stream_id, uint8_t *out, size_t size)
{
	// Checked before a number is taken, so a buffer that is too small leaves no gap in the
	// stream's sequence.
	if (size < header_size()) {
		return -ENOSPC;
	}

	uint16_t seq = 0;

	if (stream_id != STREAM_NONE) {
		seq = _next_out[stream_id];
		_next_out[stream_id] = seq_add(seq, 1);
	}

	return write_header(stream_id, seq, out, size);
}

void XrceSession::reset()
{
	_created = false;

	for (size_t i = 0; i < 256; i++) {
		_next_out[i] = 0;
		_last_in[i] = 0;
		_seen_in[i] = false;
	}
}

int XrceSession::add_submessage(uint8_t *out, size_t size, size_t *pos, Submessage id, uint8_t flags,
				const uint8_t *payload, uint16_t length)
{
	// Rounds up to the next multiple of 4: 21 becomes 24, 24 stays. The skipped bytes are zeroed
	// below, and *pos is unchanged when the submessage doesn't fit.
	const size_t start = (*pos + 3) & ~size_t(3);

	if (start + SUBMESSAGE_HEADER + length > size) {
		return -ENOSPC;
	}

	memset(out + *pos, 0, start - *pos);
	out[start] = uint8_t(id);
	out[start + 1] = flags;
	out[start + 2] = uint8_t(length); // submessage lengths are always little-endian
	out[start + 3] = uint8_t(length >> 8);
	memcpy(out + start + SUBMESSAGE_HEADER, payload, length);
	*pos = start + SUBMESSAGE_HEADER + length;
	return 0;
}

int XrceSession::check_message(const uint8_t *msg, size_t len)
{
	// Both the session's own id and its "none" form pass. They share the top bit, so header_size()
	// is right for either.
	if (len < header_size() || (msg[0] != _session_id && msg[0] != (_session_id & SESSION_ID_WITHOUT_CLIENT_KEY))) {
		_malformed++;
		return -EINVAL;
	}

	size_t count = 0;

	for (size_t pos = header_size(); pos < len;) {
		if (pos + SUBMESSAGE_HEADER > len) {
			_malformed++;
			return -EINVAL;
		}

		const size_t length = size_t(msg[pos + 2] | (msg[pos + 3] << 8));

		if (pos + SUBMESSAGE_HEADER + length > len) {
			_malformed++;
			return -EINVAL;
		}

		count++;
		// The last submessage may end without padding: in a message of 21 bytes pos moves on to
		// 24, past len, and the loop ends.
		pos = (pos + SUBMESSAGE_HEADER + length + 3) & ~size_t(3);
	}

	return int(count);
}

int XrceSession::read_message(const uint8_t *msg, size_t len,
			      void (*on_sub)(void *ctx, uint8_t stream_id, const SubmessageView &sub), void *ctx)
{
	// walk first, deliver afterwards: a message with one bad submessage is dropped whole
	const int count = check_message(msg, len);

	if (count < 0) {
		return count;
	}

	const uint8_t stream_id = msg[1];
	const uint16_t seq = uint16_t(msg[2] | (msg[3] << 8));

	// Only best-effort streams are filtered here. Messages on reliable streams pass whatever their
	// number, so their order has to be settled outside this method.
	if (stream_id != STREAM_NONE && stream_id < STREAM_RELIABLE) {
		// The first message on a stream is taken with any number, later ones only when newer in
		// serial order: after 65535, 0 is accepted because the 16-bit difference is 1.
		if (_seen_in[stream_id] && !seq_newer(seq, _last_in[stream_id])) {
			return -EALREADY;
		}

		_seen_in[stream_id] = true;
		_last_in[stream_id] = seq;
	}

	for (size_t pos = header_size(); pos < len;) {
		const uint16_t length = uint16_t(msg[pos + 2] | (msg[pos + 3] << 8));
		// The payload pointer leads into msg, nothing is copied, so the view is valid only as long
		// as the caller's buffer.
		on_sub(ctx, stream_id, SubmessageView{Submessage(msg[pos]), msg[pos + 1], msg + pos + SUBMESSAGE_HEADER, length});
		pos = (pos + SUBMESSAGE_HEADER + length + 3) & ~size_t(3);
	}

	return count;
}

int XrceSession::handle_status_agent(const SubmessageView &sub)
{
	// ResultStatus (status, implementation status), then the AGENT_Representation that starts
	// with the cookie "XRCE"
	if (sub.id != Submessage::StatusAgent || sub.length < 6 || memcmp(sub.payload + 2, "XRCE", 4) != 0) {
		_malformed++;
		return -EINVAL;
	}

	if (sub.payload[0] != STATUS_OK && sub.payload[0] != STATUS_OK_MATCHED) {
		return -EPERM;
	}

	_created = true;
	return 0;
}

} // namespace uxrce_dds
