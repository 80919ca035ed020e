/*
 * Expands the bit stream in resumable steps: sink fills a small input buffer, expand reads whole
 * codes from it, and each byte produced also enters a ring window from which back-references copy.
 * A half-copied reference is kept in members, so expand can stop whenever out is full. Callers
 * alternate the two calls until the input is used up and expand returns 0.
 */
#include "heatshrink_decoder.h"

#include <cerrno>
#include <cstring>

namespace heatshrink
{

void Decoder::reset()
{
	memset(_input, 0, sizeof(_input));
	_input_size = 0;
	_input_index = 0;
	_bit_index = 0;
	memset(_window, 0, sizeof(_window));
	_head = 0;
	_backref_offset = 0;
	_backref_remaining = 0;
}

int Decoder::sink(const uint8_t *in, size_t size)
{
	if (in == nullptr && size > 0) {
		return -EINVAL;
	}

	// move the unread bytes to the front
	if (_input_index > 0) {
		// _bit_index stays valid, because a partly read byte counts as unread and moves whole.
		const size_t left = _input_size - _input_index;
		memmove(_input, _input + _input_index, left);
		_input_size = left;
		_input_index = 0;
	}

	const size_t free_space = INPUT_BUFFER_SIZE - _input_size;
	const size_t taken = size < free_space ? size : free_space;

	if (taken > 0) {
		memcpy(_input + _input_size, in, taken);
		_input_size += taken;
	}

	return static_cast<int>(taken);
}

// The caller must check availableBits() first; there is no end check here.
unsigned Decoder::takeBits(unsigned count)
{
	unsigned value = 0;

	for (unsigned i = 0; i < count; i++) {
		value = (value << 1) | peekBit();

		if (++_bit_index == 8) {
			_bit_index = 0;
			_input_index++;
		}
	}

	return value;
}

void Decoder::emit(uint8_t *out, size_t &produced, uint8_t byte)
{
	out[produced++] = byte;
	_window[_head] = byte;
	_head = (_head + 1) & (WINDOW_SIZE - 1);
}

int Decoder::expand(uint8_t *out, size_t capacity)
{
	if (out == nullptr) {
		return -EINVAL;
	}

	size_t produced = 0;

	while (produced < capacity) {
		if (_backref_remaining > 0) {
			// The mask also handles wrap-around: _head 2 with offset 3 gives index 255. Copying
			// byte by byte lets a reference read its own output.
			const uint8_t byte = _window[(_head - _backref_offset) & (WINDOW_SIZE - 1)];
			emit(out, produced, byte);
			_backref_remaining--;
			continue;
		}

		const size_t available = availableBits();

		if (available == 0) {
			break;
		}

		if (peekBit()) {
			// An incomplete code keeps its tag bit unread, so a later sink can complete it.
			if (available < LITERAL_BITS) {
				break;
			}

			takeBits(1);
			emit(out, produced, static_cast<uint8_t>(takeBits(8)));

		} else {
			if (available < BACKREF_BITS) {
				break;
			}

			takeBits(1);
			_backref_offset = static_cast<uint16_t>(takeBits(WINDOW_BITS) + 1);
			_backref_remaining = static_cast<uint8_t>(takeBits(LOOKAHEAD_BITS) + 1);
		}
	}

	return static_cast<int>(produced);
}

int Decoder::finish() const
{
	if (_backref_remaining > 0) {
		return -EAGAIN;
	}

	const size_t available = availableBits();

	if (available == 0) {
		return 0;
	}

	// a complete code still waits in the input
	return available >= (peekBit() ? LITERAL_BITS : BACKREF_BITS) ? -EAGAIN : 0;
}

} // namespace heatshrink
