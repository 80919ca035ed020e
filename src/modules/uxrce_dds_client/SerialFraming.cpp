/*
 * Packs XRCE messages into serial frames and recovers them from a byte stream. encode writes a
 * whole frame into the caller's buffer. push removes the escaping and passes plain bytes to take,
 * a state machine that collects the header, payload and checksum. A finished payload must be used
 * before more bytes are pushed, because the next frame reuses _length and _buffer.
 */
#include "SerialFraming.h"

#include <cerrno>

namespace uxrce_dds
{

// Passing an earlier result as crc continues the checksum over split data. For the single byte
// 0x01 from 0, x is 1 with odd parity, giving 0xC001 ^ 0x40 ^ 0x80 = 0xC0C1.
uint16_t SerialFraming::crc16(const uint8_t *data, size_t len, uint16_t crc)
{
	// a byte at a time without a table: for this polynomial the byte's remainder is its parity
	// times 0xC001 plus the byte shifted left by 6 and by 7
	for (size_t i = 0; i < len; i++) {
		const uint16_t x = uint8_t(crc ^ data[i]);
		uint16_t parity = uint16_t(x ^ (x >> 4));
		parity ^= parity >> 2;
		parity ^= parity >> 1;
		crc = uint16_t((crc >> 8) ^ ((parity & 1) ? 0xC001 : 0) ^ (x << 6) ^ (x << 7));
	}

	return crc;
}

namespace
{

inline bool special(uint8_t b) { return b == SerialFraming::FLAG || b == SerialFraming::ESCAPE; }

// Appends b escaped; out has room for two bytes.
inline uint8_t *put_escaped(uint8_t *out, uint8_t b)
{
	if (special(b)) {
		*out++ = SerialFraming::ESCAPE;
		// 0x7E goes out as 0x7D 0x5E and 0x7D as 0x7D 0x5D; push applies the same XOR to undo it.
		b ^= SerialFraming::ESCAPE_XOR;
	}

	*out++ = b;
	return out;
}

size_t escaped_length(const uint8_t *data, size_t len)
{
	size_t n = len;

	for (size_t i = 0; i < len; i++) {
		n += special(data[i]) ? 1 : 0;
	}

	return n;
}

} // namespace

int SerialFraming::encode(const uint8_t *payload, size_t len, uint8_t *out, size_t out_size) const
{
	if (len > MAX_PAYLOAD) {
		return -ENOSPC;
	}

	// The checksum covers the unescaped payload, so the receiver must remove the escapes before
	// checking it.
	const uint16_t crc = crc16(payload, len);
	const uint8_t head[4] = {_local, _remote, uint8_t(len), uint8_t(len >> 8)};
	const uint8_t tail[2] = {uint8_t(crc), uint8_t(crc >> 8)};

	// with room for every byte escaped nothing is counted
	if (out_size < 1 + 2 * (sizeof(head) + len + sizeof(tail))
	    && 1 + escaped_length(head, sizeof(head)) + escaped_length(payload, len) + escaped_length(tail, sizeof(tail)) > out_size) {
		return -ENOSPC;
	}

	uint8_t *p = out;
	*p++ = FLAG;

	for (uint8_t b : head) {
		p = put_escaped(p, b);
	}

	for (size_t i = 0; i < len; i++) {
		p = put_escaped(p, payload[i]);
	}

	for (uint8_t b : tail) {
		p = put_escaped(p, b);
	}

	return int(p - out);
}

void SerialFraming::drop()
{
	_dropped++;
	// In Idle the rest of a bad frame is ignored until the next flag.
	_state = State::Idle;
}

bool SerialFraming::push(uint8_t byte)
{
	// encode escapes 0x7E inside a frame, so a raw flag can only be a frame start, even after an
	// escape byte.
	if (byte == FLAG) {
		if (_state != State::Idle) {
			drop(); // a frame cut short
		}

		_state = State::Source;
		_escaped = false;
		return false;
	}

	if (_state == State::Idle) {
		return false; // noise between frames
	}

	if (byte == ESCAPE && !_escaped) {
		_escaped = true;
		return false;
	}

	if (_escaped) {
		byte ^= ESCAPE_XOR;
		_escaped = false;
	}

	return take(byte);
}

bool SerialFraming::take(uint8_t byte)
{
	switch (_state) {
	case State::Source:
		_source = byte;
		_state = State::Destination;
		return false;

	case State::Destination:
		_destination = byte;
		_state = State::LengthLow;
		return false;

	case State::LengthLow:
		_length = byte;
		_state = State::LengthHigh;
		return false;

	case State::LengthHigh:
		_length |= size_t(byte) << 8;

		// Checked before the first payload byte is stored, as the Payload state writes to _buffer
		// without a bound of its own.
		if (_length > MAX_PAYLOAD) {
			drop();
			return false;
		}

		_received = 0;
		// An empty payload must skip the Payload state, which stores a byte before comparing and
		// would go from 0 to 1 past a length of 0.
		_state = _length ? State::Payload : State::CrcLow;
		return false;

	case State::Payload:
		_buffer[_received++] = byte;

		if (_received == _length) {
			_state = State::CrcLow;
		}

		return false;

	case State::CrcLow:
		_crc = byte;
		_state = State::CrcHigh;
		return false;

	case State::CrcHigh:
		_crc |= uint16_t(byte << 8);

		if (_crc != crc16(_buffer, _length) || _source != _remote || _destination != _local) {
			drop();
			return false;
		}

		_state = State::Idle;
		return true;

	case State::Idle:
		break;
	}

	return false;
}

} // namespace uxrce_dds
