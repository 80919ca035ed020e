/*
 * Frames each packet as a length header plus payload in the byte queue. push_back checks the room
 * for both parts before writing either; pop_front must use up the whole announced payload, since
 * the bytes after it are read as the next header.
 */
#include "variable_length_ringbuffer.h"

#include <string.h>

namespace
{
constexpr size_t kHeaderSize = sizeof(uint32_t);
}

bool VariableLengthRingbuffer::push_back(const uint8_t *packet, size_t packet_len)
{
	// The upper limit keeps the length within the header's 32 bits and the sum from overflowing.
	if (packet == nullptr || packet_len == 0 || packet_len > UINT32_MAX - kHeaderSize
	    || _ringbuffer.space_available() < packet_len + kHeaderSize) {
		return false;
	}

	const uint32_t header = uint32_t(packet_len);
	uint8_t bytes[kHeaderSize];
	memcpy(bytes, &header, sizeof(bytes));
	return _ringbuffer.push_back(bytes, sizeof(bytes)) && _ringbuffer.push_back(packet, packet_len);
}

size_t VariableLengthRingbuffer::pop_front(uint8_t *buf, size_t buf_max_len)
{
	if (buf == nullptr) {
		return 0;
	}

	uint8_t bytes[kHeaderSize];

	if (_ringbuffer.pop_front(bytes, sizeof(bytes)) != sizeof(bytes)) {
		return 0;
	}

	uint32_t length;
	memcpy(&length, bytes, sizeof(length));

	if (length <= buf_max_len) {
		return _ringbuffer.pop_front(buf, length);
	}

	const size_t taken = _ringbuffer.pop_front(buf, buf_max_len);
	size_t rest = length - taken;

	// 60 leftover bytes go as 32 and 28.
	while (rest > 0) {
		uint8_t scratch[32];
		const size_t n = _ringbuffer.pop_front(scratch, rest < sizeof(scratch) ? rest : sizeof(scratch));

		if (n == 0) {
			break;
		}

		rest -= n;
	}

	return taken;
}
