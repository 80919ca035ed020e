/*
 * Turns a byte stream into checked frames and messages into frames ready to send. On the way in,
 * bytes pass through a state machine that collects header, payload, checksum and optional
 * signature in _rx; only an accepted frame is copied to the caller. On the way out, the payload is
 * shortened, framed, checksummed and, if asked, signed. Both directions share the channel status
 * and the signing state it points to, including the time stamp, and nothing here takes a lock.
 */
#include "mavlink_channel.h"

#include "crc16.h"
#include "sha256.h"

namespace mav
{

namespace
{

enum ParseState : uint8_t {
	IDLE = 0,
	HEADER,      // bytes after the magic byte up to the message id
	PAYLOAD,
	CRC1,
	CRC2,
	SIGNATURE,
};

// 1 minute in signing time units: how far behind the link's time stamp a new stream may start.
constexpr uint64_t NEW_STREAM_MAX_AGE = 6000000;

// An id missing from the table gives 0. encode() uses the same fallback, so two ends that both
// lack the id still agree on the checksum.
uint8_t crc_extra_of(uint32_t msgid)
{
	const message_info_s *info = message_info(msgid);
	return info ? info->crc_extra : 0;
}

// Low byte first, whatever the byte order of the processor; bits 48 and up are dropped. 1000000000
// (0x3B9ACA00) becomes 00 CA 9A 3B 00 00.
void put_timestamp(uint8_t *p, uint64_t t)
{
	for (int i = 0; i < 6; ++i) {
		p[i] = uint8_t(t >> (8 * i));
	}
}

uint64_t get_timestamp(const uint8_t *p)
{
	uint64_t t = 0;

	for (int i = 5; i >= 0; --i) {
		t = (t << 8) | p[i];
	}

	return t;
}

} // namespace

const message_info_s *message_info(uint32_t msgid)
{
	// Binary search for the first row whose id is not below msgid, so the table must be sorted by
	// id. For an id above the last row lo ends at MESSAGE_COUNT, which is why the range is tested
	// before the row is read.
	unsigned lo = 0, hi = MESSAGE_COUNT;

	while (lo < hi) {
		const unsigned mid = (lo + hi) / 2;

		if (MESSAGE_TABLE[mid].msgid < msgid) {
			lo = mid + 1;

		} else {
			hi = mid;
		}
	}

	return lo < MESSAGE_COUNT && MESSAGE_TABLE[lo].msgid == msgid ? &MESSAGE_TABLE[lo] : nullptr;
}

void frame_signature(const uint8_t key[32], const uint8_t *frame, size_t len_without_signature,
		     const uint8_t link_and_time[7], uint8_t out[6])
{
	// The order of the three updates is part of the signature format, and only the first 6 of the
	// 32 digest bytes are kept. Both signing and checking go through here, so they cannot drift
	// apart.
	Sha256 sha;
	uint8_t digest[32];
	sha.update(key, 32);
	sha.update(frame, len_without_signature);
	sha.update(link_and_time, 7);
	sha.finish(digest);
	memcpy(out, digest, 6);
}

Framing Channel::parse(uint8_t c, message_s &out)
{
	switch (_status.parse_state) {
	case IDLE:
		if (c == MAGIC_V2 || c == MAGIC_V1) {
			_rx.magic = c;
			_frame_head[0] = c;
			_header_idx = 1;
			// The magic byte stays out of the checksum; accumulation starts with the length byte.
			_crc = CRC_SEED;
			_status.parse_state = HEADER;
		}

		return Framing::Incomplete;

	case HEADER: {
			_frame_head[_header_idx++] = c;
			_crc = crc_accumulate(c, _crc);
			const bool v2 = _rx.magic == MAGIC_V2;

			// The index has already moved on, so 3 means c is the third header byte, the
			// incompatibility flags. Rejecting it here avoids waiting for a payload whose layout
			// is unknown.
			if (v2 && _header_idx == 3 && (c & ~INCOMPAT_FLAG_SIGNED) != 0) {
				// a feature this side does not know: the frame cannot be read
				_status.parse_error++;
				reset_parser();
				return Framing::Incomplete;
			}

			if (_header_idx < (v2 ? HEADER_LEN_V2 : HEADER_LEN_V1)) {
				return Framing::Incomplete;
			}

			const uint8_t *h = _frame_head;
			_rx.len = h[1];

			if (v2) {
				_rx.incompat_flags = h[2];
				_rx.compat_flags = h[3];
				_rx.seq = h[4];
				_rx.sysid = h[5];
				_rx.compid = h[6];
				_rx.msgid = uint32_t(h[7]) | uint32_t(h[8]) << 8 | uint32_t(h[9]) << 16;

			} else {
				_rx.incompat_flags = 0;
				_rx.compat_flags = 0;
				_rx.seq = h[2];
				_rx.sysid = h[3];
				_rx.compid = h[4];
				_rx.msgid = h[5];
			}

			_status.packet_idx = 0;
			// An empty payload must skip PAYLOAD, which stores a byte before it compares the index
			// with the length.
			_status.parse_state = _rx.len > 0 ? PAYLOAD : CRC1;
			return Framing::Incomplete;
		}

	case PAYLOAD:
		_rx.payload[_status.packet_idx++] = c;
		_crc = crc_accumulate(c, _crc);

		if (_status.packet_idx == _rx.len) {
			_status.parse_state = CRC1;
		}

		return Framing::Incomplete;

	case CRC1:
		// The extra byte is never on the wire. It ties the checksum to the message definition, so
		// a peer with a different layout for this id fails the comparison.
		_crc = crc_accumulate(crc_extra_of(_rx.msgid), _crc);
		_rx.checksum = c;
		_status.parse_state = CRC2;
		return Framing::Incomplete;

	case CRC2:
		_rx.checksum |= uint16_t(c) << 8;

		if (_rx.checksum != _crc) {
			_status.parse_error++;
			_status.packet_rx_drop_count++;
			reset_parser();
			return Framing::BadCrc;
		}

		if (_rx.incompat_flags & INCOMPAT_FLAG_SIGNED) {
			_sig_idx = 0;
			_status.parse_state = SIGNATURE;
			return Framing::Incomplete;
		}

		break;

	case SIGNATURE:
		_rx.signature[_sig_idx++] = c;

		if (_sig_idx < SIGNATURE_LEN) {
			return Framing::Incomplete;
		}

		break;

	default:
		reset_parser();
		return Framing::Incomplete;
	}

	// a complete frame with a good checksum
	reset_parser();
	const bool is_signed = _rx.incompat_flags & INCOMPAT_FLAG_SIGNED;
	bool accepted = true;

	if (_status.signing != nullptr) {
		if (is_signed) {
			// reset_parser() clears only the state and the index, so _rx still holds the whole
			// frame here.
			accepted = check_signature(_rx);

		} else {
			// Without a callback, unsigned frames are refused while signing is on.
			accepted = _status.signing->accept_unsigned_callback != nullptr
				   && _status.signing->accept_unsigned_callback(&_status, _rx.msgid);
		}
	}

	// Only the receive flags are replaced; STATUS_FLAG_OUT_MAVLINK1 shares this byte and has to
	// survive.
	_status.flags &= uint8_t(~(STATUS_FLAG_IN_MAVLINK1 | STATUS_FLAG_IN_SIGNED | STATUS_FLAG_IN_BADSIG));
	_status.flags |= (_rx.magic == MAGIC_V1 ? STATUS_FLAG_IN_MAVLINK1 : 0) | (is_signed ? STATUS_FLAG_IN_SIGNED : 0);

	if (!accepted) {
		_status.flags |= STATUS_FLAG_IN_BADSIG;
		_status.parse_error++;
		_status.packet_rx_drop_count++;
		return Framing::BadSignature;
	}

	_status.current_rx_seq = _rx.seq;
	_status.packet_rx_success_count++;
	memcpy(&out, &_rx, sizeof(out));
	return Framing::Ok;
}

bool Channel::check_signature(const message_s &msg)
{
	signing_s *signing = _status.signing;
	uint8_t frame[MAX_FRAME_LEN];
	// parse() calls this only for signed frames, so serialize() has appended the signature, and
	// subtracting its length leaves exactly the bytes that were signed.
	const size_t len = serialize(msg, frame) - SIGNATURE_LEN;
	uint8_t expected[6];
	frame_signature(signing->secret_key, frame, len, msg.signature, expected);

	if (memcmp(expected, msg.signature + 7, 6) != 0) {
		return false;
	}

	// The time stamp is used only after the signature matched; otherwise a forged frame could add
	// a stream or push the link's time forward.
	const uint64_t t = get_timestamp(msg.signature + 1);
	signing_streams_s *streams = _status.signing_streams;

	if (streams == nullptr) {
		return false;
	}

	unsigned i = 0;

	for (; i < streams->num_signing_streams; ++i) {
		if (streams->stream[i].link_id == msg.signature[0] && streams->stream[i].sysid == msg.sysid
		    && streams->stream[i].compid == msg.compid) {
			break;
		}
	}

	if (i == streams->num_signing_streams) {
		// A new stream needs a free slot and a recent time stamp. With the link at 10000000, a
		// first frame stamped 4000000 is still accepted and one stamped 3999999 is not.
		if (i >= MAX_SIGNING_STREAMS || t + NEW_STREAM_MAX_AGE < signing->timestamp) {
			return false;
		}

		streams->stream[i].link_id = msg.signature[0];
		streams->stream[i].sysid = msg.sysid;
		streams->stream[i].compid = msg.compid;
		streams->num_signing_streams++;

	} else if (t <= streams->stream[i].timestamp) {
		return false;   // replayed or out of order
	}

	streams->stream[i].timestamp = t;

	// The link's time follows the newest accepted frame. encode() signs with the same counter, so
	// replies do not fall behind the peer's time.
	if (t > signing->timestamp) {
		signing->timestamp = t;
	}

	return true;
}

size_t Channel::encode(uint8_t sysid, uint8_t compid, uint32_t msgid, const void *payload, size_t len,
		       uint8_t out[MAX_FRAME_LEN])
{
	const message_info_s *info = message_info(msgid);
	const uint8_t *p = static_cast<const uint8_t *>(payload);

	if (len > MAX_PAYLOAD_LEN) {
		return 0;
	}

	// The MAVLink 1 refusals come before the sequence number is taken, so a message that cannot be
	// sent leaves no gap for the receiver to count as loss.
	if (_status.flags & STATUS_FLAG_OUT_MAVLINK1) {
		if (msgid > 255) {
			return 0;
		}

		if (info && len > info->min_len) {
			len = info->min_len;   // MAVLink 1 carries no extension fields
		}

		out[0] = MAGIC_V1;
		out[1] = uint8_t(len);
		out[2] = _status.current_tx_seq++;
		out[3] = sysid;
		out[4] = compid;
		out[5] = uint8_t(msgid);
		uint16_t crc = crc_accumulate(out + 1, HEADER_LEN_V1 - 1, CRC_SEED);
		crc = crc_accumulate_copy(out + HEADER_LEN_V1, p, len, crc);
		crc = crc_accumulate(info ? info->crc_extra : 0, crc);
		out[HEADER_LEN_V1 + len] = uint8_t(crc);
		out[HEADER_LEN_V1 + len + 1] = uint8_t(crc >> 8);
		return HEADER_LEN_V1 + len + CHECKSUM_LEN;
	}

	// At least one byte of a non-empty payload stays, even if it is zero. The receiver gets the
	// cut bytes back as zeros through decode().
	while (len > 1 && p[len - 1] == 0) {
		len--;   // trailing zeros are implied
	}

	signing_s *signing = _status.signing;
	const bool sign = signing != nullptr && (signing->flags & SIGNING_FLAG_SIGN_OUTGOING);
	out[0] = MAGIC_V2;
	out[1] = uint8_t(len);
	out[2] = sign ? INCOMPAT_FLAG_SIGNED : 0;
	out[3] = 0;
	out[4] = _status.current_tx_seq++;
	out[5] = sysid;
	out[6] = compid;
	out[7] = uint8_t(msgid);
	out[8] = uint8_t(msgid >> 8);
	out[9] = uint8_t(msgid >> 16);
	uint16_t crc = crc_accumulate(out + 1, HEADER_LEN_V2 - 1, CRC_SEED);
	crc = crc_accumulate_copy(out + HEADER_LEN_V2, p, len, crc);
	crc = crc_accumulate(info ? info->crc_extra : 0, crc);
	size_t n = HEADER_LEN_V2 + len;
	out[n++] = uint8_t(crc);
	out[n++] = uint8_t(crc >> 8);

	if (sign) {
		uint8_t *sig = out + n;
		sig[0] = signing->link_id;
		put_timestamp(sig + 1, signing->timestamp);
		// Each signed frame needs a later time stamp than the one before, since check_signature()
		// refuses an equal one.
		signing->timestamp++;
		// sig is input and output at once: the link id and time stamp in its first 7 bytes must be
		// filled in before the call, and the result goes behind them.
		frame_signature(signing->secret_key, out, n, sig, sig + 7);
		n += SIGNATURE_LEN;
	}

	return n;
}

// The checksum is copied from msg, not computed again, so a caller that changes a field gets a
// frame the receiver rejects.
size_t Channel::serialize(const message_s &msg, uint8_t out[MAX_FRAME_LEN])
{
	size_t n = 0;
	out[n++] = msg.magic;
	out[n++] = msg.len;

	if (msg.magic == MAGIC_V1) {
		out[n++] = msg.seq;
		out[n++] = msg.sysid;
		out[n++] = msg.compid;
		out[n++] = uint8_t(msg.msgid);

	} else {
		out[n++] = msg.incompat_flags;
		out[n++] = msg.compat_flags;
		out[n++] = msg.seq;
		out[n++] = msg.sysid;
		out[n++] = msg.compid;
		out[n++] = uint8_t(msg.msgid);
		out[n++] = uint8_t(msg.msgid >> 8);
		out[n++] = uint8_t(msg.msgid >> 16);
	}

	memcpy(out + n, msg.payload, msg.len);
	n += msg.len;
	out[n++] = uint8_t(msg.checksum);
	out[n++] = uint8_t(msg.checksum >> 8);

	if (msg.magic == MAGIC_V2 && (msg.incompat_flags & INCOMPAT_FLAG_SIGNED)) {
		memcpy(out + n, msg.signature, SIGNATURE_LEN);
		n += SIGNATURE_LEN;
	}

	return n;
}

} // namespace mav
