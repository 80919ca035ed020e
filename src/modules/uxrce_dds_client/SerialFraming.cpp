#include "SerialFraming.h"

#include <cerrno>

namespace uxrce_dds
{

uint16_t SerialFraming::crc16(const uint8_t *data, size_t len, uint16_t crc)
{
	for (size_t i = 0; i < len; i++) {
		crc ^= data[i];

		for (int bit = 0; bit < 8; bit++) {
			crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
		}
	}

	return crc;
}

int SerialFraming::encode(const uint8_t *payload, size_t len, uint8_t *out, size_t out_size) const
{
	if (len > MAX_PAYLOAD) {
		return -ENOSPC;
	}

	size_t n = 0;
	auto put = [&](uint8_t b) {
		const bool escape = b == FLAG || b == ESCAPE;

		if (n + (escape ? 2 : 1) > out_size) {
			return false;
		}

		if (escape) {
			out[n++] = ESCAPE;
			b ^= ESCAPE_XOR;
		}

		out[n++] = b;
		return true;
	};

	if (out_size < 1) {
		return -ENOSPC;
	}

	out[n++] = FLAG;
	const uint16_t crc = crc16(payload, len);
	bool ok = put(_local) && put(_remote) && put(uint8_t(len)) && put(uint8_t(len >> 8));

	for (size_t i = 0; ok && i < len; i++) {
		ok = put(payload[i]);
	}

	ok = ok && put(uint8_t(crc)) && put(uint8_t(crc >> 8));
	return ok ? int(n) : -ENOSPC;
}

void SerialFraming::drop()
{
	_dropped++;
	_state = State::Idle;
}

bool SerialFraming::push(uint8_t byte)
{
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

		if (_length > MAX_PAYLOAD) {
			drop();
			return false;
		}

		_received = 0;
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
