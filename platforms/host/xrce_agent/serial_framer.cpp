/*
 * Turns payloads into escaped serial frames and a byte stream back into payloads. push handles
 * flags and escapes and hands plain bytes to take, which walks the frame field by field through
 * _state. A finished payload stays in _payload until the next frame's length is accepted.
 */
#include "serial_framer.h"

namespace xrce_agent
{

namespace
{

constexpr uint8_t FLAG = 0x7E;
constexpr uint8_t ESCAPE = 0x7D;
constexpr uint8_t ESCAPE_XOR = 0x20;

void put_escaped(uint8_t b, std::vector<uint8_t> &out)
{
	if (b == FLAG || b == ESCAPE) {
		out.push_back(ESCAPE);
		// 0x7E goes out as 0x7D 0x5E, and 0x7D as 0x7D 0x5D.
		out.push_back(uint8_t(b ^ ESCAPE_XOR));

	} else {
		out.push_back(b);
	}
}

} // namespace

uint16_t SerialFramer::crc16(const uint8_t *data, size_t len)
{
	// CRC-16/ARC: reflected polynomial 0x8005 (0xA001), initial value 0
	uint16_t crc = 0;

	for (size_t i = 0; i < len; i++) {
		crc ^= data[i];

		for (int b = 0; b < 8; b++) {
			crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
		}
	}

	return crc;
}

void SerialFramer::encode(const uint8_t *payload, size_t len, std::vector<uint8_t> &out)
{
	const uint16_t crc = crc16(payload, len);
	out.push_back(FLAG);
	put_escaped(AGENT_ADDRESS, out);
	put_escaped(CLIENT_ADDRESS, out);
	// Low byte first, counting unescaped bytes: 300 goes out as 0x2C, 0x01.
	put_escaped(uint8_t(len), out);
	put_escaped(uint8_t(len >> 8), out);

	for (size_t i = 0; i < len; i++) {
		put_escaped(payload[i], out);
	}

	put_escaped(uint8_t(crc), out);
	put_escaped(uint8_t(crc >> 8), out);
}

void SerialFramer::drop()
{
	_dropped++;
	_state = State::Idle;
	_escaped = false;
}

bool SerialFramer::push(uint8_t byte)
{
	// Escaping keeps 0x7E out of a frame's content, so a flag starts a new frame in whatever state
	// it arrives.
	if (byte == FLAG) {
		if (_state != State::Idle) {
			drop(); // cut short by the next frame
		}

		_state = State::Source;
		_escaped = false;
		return false;
	}

	if (_state == State::Idle) {
		return false;
	}

	if (byte == ESCAPE) {
		_escaped = true;
		return false;
	}

	if (_escaped) {
		byte ^= ESCAPE_XOR;
		_escaped = false;
	}

	return take(byte);
}

bool SerialFramer::take(uint8_t byte)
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

		// Checked before any payload byte is stored, which bounds _payload.
		if (_length > MAX_PAYLOAD) {
			drop();
			return false;
		}

		_payload.clear();
		// An empty payload has no byte that could end the Payload state, so it goes straight to
		// the CRC.
		_state = _length == 0 ? State::CrcLow : State::Payload;
		return false;

	case State::Payload:
		_payload.push_back(byte);

		if (_payload.size() == _length) {
			_state = State::CrcLow;
		}

		return false;

	case State::CrcLow:
		_crc = byte;
		_state = State::CrcHigh;
		return false;

	case State::CrcHigh:
		_crc = uint16_t(_crc | (byte << 8));
		_state = State::Idle;

		if (_crc != crc16(_payload.data(), _payload.size()) || _source != CLIENT_ADDRESS
		    || _destination != AGENT_ADDRESS) {
			// The state is already Idle, so only the count is left to do.
			_dropped++;
			return false;
		}

		return true;

	case State::Idle:
		break;
	}

	return false;
}

} // namespace xrce_agent
