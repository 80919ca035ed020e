// DroneCAN transport (see transfer.h).

#include "transfer.h"

#include <errno.h>
#include <string.h>

namespace uavcan
{

// Example: a message of type 1 from node 42 at priority 16 gives 0x10000000 | 0x100 | 0x2a =
// 0x1000012a, before the extended-frame flag.
uint32_t makeCanId(const TransferHeader &h, uint16_t anonymous_discriminator)
{
	uint32_t id = (uint32_t(h.priority & 0x1f) << 24) | (h.source & 0x7f);

	switch (h.kind) {
	case TransferKind::Message:
		id |= uint32_t(h.data_type_id) << 8;
		break;

	case TransferKind::Anonymous:
		// Builds the id afresh so that the source bits stay zero, which is how parseCanId() knows
		// an anonymous frame. Just two bits of the type fit beside the 14-bit discriminator.
		id = (uint32_t(h.priority & 0x1f) << 24) | (uint32_t(anonymous_discriminator & 0x3fff) << 10)
		     | (uint32_t(h.data_type_id & 0x3) << 8);
		break;

	case TransferKind::Request:
	case TransferKind::Response:
		// Bit 7 marks a service and bit 15 a request.
		id |= (uint32_t(h.data_type_id & 0xff) << 16) | (h.kind == TransferKind::Request ? 1u << 15 : 0)
		      | (uint32_t(h.destination & 0x7f) << 8) | (1u << 7);
		break;
	}

	return id | CanFrame::FlagEFF;
}

bool parseCanId(const CanFrame &frame, TransferHeader &out)
{
	// At least one byte is required because feed() reads the tail at dlc - 1.
	if (!frame.isExtended() || frame.isRemoteTransmissionRequest() || frame.isErrorFrame() || frame.dlc < 1) {
		return false;
	}

	const uint32_t id = frame.id & CanFrame::MaskExtID;
	out.priority = uint8_t((id >> 24) & 0x1f);
	out.source = uint8_t(id & 0x7f);

	if (id & (1u << 7)) {
		out.kind = (id & (1u << 15)) ? TransferKind::Request : TransferKind::Response;
		out.data_type_id = uint16_t((id >> 16) & 0xff);
		out.destination = uint8_t((id >> 8) & 0x7f);
		// Services run between two named nodes, so a zero id at either end is refused.
		return out.source != 0 && out.destination != 0;
	}

	out.destination = 0;

	if (out.source == 0) {
		out.kind = TransferKind::Anonymous;
		out.data_type_id = uint16_t((id >> 8) & 0x3);

	} else {
		out.kind = TransferKind::Message;
		out.data_type_id = uint16_t((id >> 8) & 0xffff);
	}

	return true;
}

uint16_t crc16Add(uint16_t crc, const uint8_t *data, size_t len)
{
	// CRC-16-CCITT, polynomial 0x1021, most significant bit first.
	for (size_t i = 0; i < len; i++) {
		crc ^= uint16_t(data[i]) << 8;

		for (int b = 0; b < 8; b++) {
			crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
		}
	}

	return crc;
}

uint16_t transferCrc(uint64_t data_type_signature, const uint8_t *payload, size_t len)
{
	uint8_t sig[8];

	// The signature enters the CRC least significant byte first, whatever the byte order of the
	// host.
	for (int i = 0; i < 8; i++) {
		sig[i] = uint8_t(data_type_signature >> (8 * i));
	}

	return crc16Add(crc16Add(0xffff, sig, 8), payload, len);
}

int encodeTransfer(const TransferHeader &h, uint64_t data_type_signature, const uint8_t *payload, size_t len,
		   CanFrame *out, int max_frames)
{
	const uint8_t tid = h.transfer_id & TailTransferIdMask;

	// Seven bytes and the tail fill one frame, which carries no transfer CRC.
	if (len <= 7) {
		if (max_frames < 1) {
			return -EMSGSIZE;
		}

		// An anonymous id carries a discriminator of the payload.
		const uint16_t disc = h.kind == TransferKind::Anonymous ? uint16_t(transferCrc(data_type_signature, payload, len) & 0x3fff) : 0;
		out[0].id = makeCanId(h, disc);
		memcpy(out[0].data, payload, len);
		out[0].data[len] = uint8_t(TailStart | TailEnd | tid);
		out[0].dlc = uint8_t(len + 1);
		return 1;
	}

	if (h.kind == TransferKind::Anonymous) {
		return -EMSGSIZE;
	}

	const size_t total = len + 2;
	// Rounds up: 8 payload bytes and the CRC make 10, and (10 + 6) / 7 = 2 frames of 7 and 3
	// bytes.
	const int frames = int((total + 6) / 7);

	if (frames > max_frames) {
		return -EMSGSIZE;
	}

	const uint16_t crc = transferCrc(data_type_signature, payload, len);
	const uint32_t id = makeCanId(h);
	size_t pos = 0;   // position in crc + payload

	for (int f = 0; f < frames; f++) {
		CanFrame &fr = out[f];
		fr.id = id;
		uint8_t n = 0;

		while (n < 7 && pos < total) {
			// The CRC leads, low byte first, so the payload index lags pos by two.
			fr.data[n++] = pos == 0 ? uint8_t(crc & 0xff) : pos == 1 ? uint8_t(crc >> 8) : payload[pos - 2];
			pos++;
		}

		// The toggle is clear in the first frame and alternates after it.
		fr.data[n] = uint8_t((f == 0 ? TailStart : 0) | (f == frames - 1 ? TailEnd : 0) | ((f & 1) ? TailToggle : 0) | tid);
		fr.dlc = uint8_t(n + 1);
	}

	return frames;
}

// Finds the slot of the same stream, or with create a free one. Slots passed on the way are
// expired, so an abandoned transfer gives its slot back when others need it.
TransferReassembler::Slot *TransferReassembler::find(const TransferHeader &h, uint64_t now, bool create)
{
	Slot *free_slot = nullptr;

	for (Slot &s : _slots) {
		if (s.active && now - s.started > TransferTimeoutUsec) {
			s.active = false;
			_errors.timeouts++;
		}

		// The transfer id is left out on purpose of matching, so a new transfer finds the
		// unfinished one it replaces; feed() checks the id itself.
		if (s.active && s.header.kind == h.kind && s.header.data_type_id == h.data_type_id && s.header.source == h.source
		    && s.header.destination == h.destination) {
			return &s;
		}

		if (!s.active && !free_slot) {
			free_slot = &s;
		}
	}

	return create ? free_slot : nullptr;
}

int TransferReassembler::feed(const CanFrame &frame, uint64_t ts_usec, ReassembledTransfer &out)
{
	TransferHeader h;

	if (!parseCanId(frame, h)) {
		_errors.bad_tail++;
		return 0;
	}

	const uint8_t tail = frame.data[frame.dlc - 1];
	h.transfer_id = tail & TailTransferIdMask;
	const bool start = tail & TailStart, end = tail & TailEnd, toggle = tail & TailToggle;
	const uint8_t n = uint8_t(frame.dlc - 1);
	uint64_t signature = 0;

	if (!_lookup(h.kind, h.data_type_id, signature, _ctx)) {
		_errors.unknown++;
		return 0;
	}

	if (start && end) {
		if (toggle) {
			_errors.bad_toggle++;
			return 0;
		}

		// Copied so that the result does not depend on the caller's frame.
		memcpy(_single, frame.data, n);
		out.header = h;
		out.payload = _single;
		out.len = n;
		out.ts_usec = ts_usec;
		return 1;
	}

	if (start) {
		// The first frame must hold both CRC bytes, or len below would wrap.
		if (toggle || n < 2) {
			_errors.bad_toggle++;
			return 0;
		}

		Slot *s = find(h, ts_usec, true);

		if (!s) {
			_errors.no_slot++;
			return 0;
		}

		// A new start replaces an unfinished transfer of the same stream.
		s->active = true;
		s->header = h;
		s->signature = signature;
		s->started = ts_usec;
		// The toggle expected of the next frame.
		s->toggle = 1;
		s->crc = uint16_t(frame.data[0] | (frame.data[1] << 8));
		s->len = n - 2;
		memcpy(s->buf, frame.data + 2, s->len);
		return 0;
	}

	Slot *s = find(h, ts_usec, false);

	// A frame with another transfer id is dropped, but the transfer in progress goes on.
	if (!s || s->header.transfer_id != h.transfer_id) {
		_errors.bad_tail++;
		return 0;
	}

	// A repeated or lost frame shows up as a wrong toggle. The order of the bytes is then unknown,
	// so the whole transfer is given up.
	if (bool(toggle) != bool(s->toggle)) {
		_errors.bad_toggle++;
		s->active = false;
		return 0;
	}

	// Tested before the copy, which keeps the write within buf.
	if (s->len + n > MaxPayload) {
		_errors.oversized++;
		s->active = false;
		return 0;
	}

	memcpy(s->buf + s->len, frame.data, n);
	s->len += n;
	s->toggle ^= 1;

	if (!end) {
		return 0;
	}

	// The slot is released whether or not the CRC matches. Its buffer stays intact until a later
	// feed() reuses it, which is why out may point there.
	s->active = false;

	if (transferCrc(s->signature, s->buf, s->len) != s->crc) {
		_errors.bad_crc++;
		return 0;
	}

	out.header = s->header;
	out.payload = s->buf;
	out.len = s->len;
	out.ts_usec = s->started;
	return 1;
}

} // namespace uavcan
