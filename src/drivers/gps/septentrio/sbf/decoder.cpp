/*
 * Finds blocks in a byte stream, one byte at a time, and reports those whose CRC matches.
 * addByte() looks for the two sync bytes, collects the header, takes the block length from it and
 * gathers the rest in a fixed buffer, which the accessors read after Complete.
 */
#include "decoder.h"

#include <string.h>

namespace septentrio::sbf
{

uint16_t crc16(const uint8_t *data, size_t len)
{
	uint16_t crc = 0;

	for (size_t i = 0; i < len; ++i) {
		crc ^= uint16_t(data[i]) << 8;

		for (int k = 0; k < 8; ++k) {
			crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
		}
	}

	return crc;
}

static uint16_t u16(const uint8_t *p) { return uint16_t(p[0] | (p[1] << 8)); }

uint32_t Decoder::tow() const
{
	uint32_t v;
	memcpy(&v, _buffer + 8, sizeof(v));
	return v;
}

uint16_t Decoder::wnc() const { return u16(_buffer + 12); }

void Decoder::reset()
{
	_state = State::Sync1;
	_count = 0;
}

Decoder::Result Decoder::addByte(uint8_t b)
{
	switch (_state) {
	case State::Sync1:
		if (b != kSync1) {
			++_stats.discarded;
			return Result::NotStarted;
		}

		_buffer[0] = b;
		_count = 1;
		_state = State::Sync2;
		return Result::Taken;

	case State::Sync2:
		if (b != kSync2) {
			// not a block after all; the byte may start the next one
			++_stats.discarded;
			// After reset() the state is Sync1, so the call nests only once, and "$$@" still finds
			// its block.
			reset();
			return addByte(b);
		}

		_buffer[1] = b;
		_count = 2;
		_state = State::Receiving;
		return Result::Taken;

	case State::Receiving:
		break;
	}

	_buffer[_count++] = b;

	if (_count == kHeaderSize) {
		_id = u16(_buffer + 4);
		_length = u16(_buffer + 6);

		// a length no block has: give up at once rather than swallow what follows
		if (_length < kMinBlockSize || _length > kMaxBlockSize) {
			++_stats.bad_lengths;
			reset();
			return Result::Rejected;
		}
	}

	// Until the header is in, _length belongs to the previous block; the minimum size keeps it
	// from being used.
	if (_count < kMinBlockSize || _count < _length) {
		return Result::Taken;
	}

	// Clears only state and count: the CRC check and the accessors still need the buffer and
	// length.
	reset();

	if (crc16(_buffer + 4, _length - 4) != u16(_buffer + 2)) {
		++_stats.crc_errors;
		return Result::Rejected;
	}

	++_stats.blocks;
	return Result::Complete;
}

} // namespace septentrio::sbf
