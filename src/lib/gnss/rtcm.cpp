/*
 * Computes the CRC-24Q and finds RTCM 3 frames in a byte stream in two ways. Rtcm3Parser buffers
 * chunks: callers add data, ask for the next message and consume it before asking again, since the
 * frame stays at the front of the buffer until then. RTCMParsing takes single bytes into a heap
 * buffer that grows for long frames, and its caller must call reset after a completed frame to
 * start the next.
 */
#include "rtcm.h"

#include <new>
#include <string.h>

namespace gnss
{
uint32_t rtcm3_crc24q(const uint8_t *data, size_t len)
{
	uint32_t crc = 0;

	for (size_t i = 0; i < len; ++i) {
		crc ^= uint32_t(data[i]) << 16;

		for (int k = 0; k < 8; ++k) {
			crc <<= 1;

			if (crc & 0x1000000) {
				crc ^= 0x1864CFB;
			}
		}
	}

	return crc & 0xFFFFFF;
}

size_t Rtcm3Parser::addData(const uint8_t *data, size_t len)
{
	const size_t room = sizeof(_buffer) - _buffer_len;
	const size_t n = len < room ? len : room;
	memcpy(_buffer + _buffer_len, data, n);
	_buffer_len += n;
	return n;
}

void Rtcm3Parser::discard(size_t n)
{
	if (n >= _buffer_len) {
		_buffer_len = 0;
		return;
	}

	memmove(_buffer, _buffer + n, _buffer_len - n);
	_buffer_len -= n;
}

const uint8_t *Rtcm3Parser::getNextMessage(size_t *len)
{
	while (_buffer_len > 0) {
		const void *p = memchr(_buffer, kRtcm3Preamble, _buffer_len);
		const size_t start = p != nullptr ? size_t(static_cast<const uint8_t *>(p) - _buffer) : _buffer_len;

		if (start > 0) {
			_stats.bytes_discarded += uint32_t(start);
			discard(start);
			continue;
		}

		if (_buffer_len < 3) {
			return nullptr;
		}

		// The length has ten bits: D3 00 13 means 19 payload bytes, and with 3 of header and 3 of
		// CRC a 25-byte frame.
		const size_t payload = (size_t(_buffer[1] & 0x03) << 8) | _buffer[2];
		const size_t frame = payload + 6;

		if (_buffer_len < frame) {
			return nullptr;
		}

		const uint32_t crc = (uint32_t(_buffer[payload + 3]) << 16) | (uint32_t(_buffer[payload + 4]) << 8) |
				     _buffer[payload + 5];

		if (rtcm3_crc24q(_buffer, payload + 3) == crc) {
			*len = frame;
			return _buffer;
		}

		// Drop the preamble byte alone: it may have been payload, and a real frame can begin
		// inside the bytes it claimed.
		++_stats.crc_errors;
		++_stats.bytes_discarded;
		discard(1);
	}

	return nullptr;
}

void Rtcm3Parser::consumeMessage(size_t len)
{
	discard(len);
	++_stats.messages_parsed;
	_stats.total_frame_bytes += uint32_t(len);
}
} // namespace gnss

RTCMParsing::~RTCMParsing()
{
	delete[] _buffer;
}

void RTCMParsing::reset()
{
	if (_buffer == nullptr) {
		_buffer = new (std::nothrow) uint8_t[300];
		_buffer_len = _buffer != nullptr ? 300 : 0;
	}

	_pos = 0;
	// Until the header is read this keeps the completeness test in addByte from matching early.
	_message_length = _buffer_len;
	_preamble_received = false;
}

bool RTCMParsing::addByte(uint8_t b)
{
	if (_buffer == nullptr) {
		reset();
		return false;
	}

	if (!_preamble_received) {
		if (b != gnss::kRtcm3Preamble) {
			return false;
		}

		_preamble_received = true;
	}

	if (_pos >= _buffer_len) {
		reset();
		return false;
	}

	_buffer[_pos++] = b;

	if (_pos == 3) {
		_message_length = uint16_t(((_buffer[1] & 0x03) << 8) | _buffer[2]);

		// The frame is payload + 6 bytes: a payload of 294 just fits in 300, while 295 makes this
		// true and allocates 301.
		if (_message_length + 5 >= _buffer_len) {
			const uint16_t size = uint16_t(_message_length + 6);
			uint8_t *grown = new (std::nothrow) uint8_t[size];

			if (grown == nullptr) {
				delete[] _buffer;
				_buffer = nullptr;
				_buffer_len = 0;
				reset();
				return false;
			}

			memcpy(grown, _buffer, 3);
			delete[] _buffer;
			_buffer = grown;
			_buffer_len = size;
		}
	}

	if (_pos >= 3 && _pos == _message_length + 6) {
		const uint32_t crc = (uint32_t(_buffer[_pos - 3]) << 16) | (uint32_t(_buffer[_pos - 2]) << 8) | _buffer[_pos - 1];

		if (crc24(_buffer, _message_length + 3) == crc) {
			return true;
		}

		reset();
	}

	return false;
}
