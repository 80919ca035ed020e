#pragma once

#include <cstddef>
#include <cstdint>

namespace heatshrink
{

// Streaming decoder of the heatshrink LZSS bit stream with a 256-byte window
// (8 index bits) and 16-byte look-ahead (4 count bits). Most significant bit
// first, each code is a tag bit 1 with an 8-bit literal, or a tag bit 0 with
// the back-reference offset - 1 (8 bits) and count - 1 (4 bits). Bits left
// over after the last complete code are padding. A reference before the start
// of the output reads zeros.
//
// Compressed bytes go in with sink(), expanded bytes come out of expand(); the
// decoder keeps no pointer to caller memory between calls.
class Decoder
{
public:
	static constexpr uint8_t WINDOW_BITS = 8;
	static constexpr uint8_t LOOKAHEAD_BITS = 4;
	static constexpr size_t INPUT_BUFFER_SIZE = 32;

	Decoder() { reset(); }

	// Back to the start of a new stream.
	void reset();

	// Takes up to size compressed bytes into the input buffer.
	// Returns the number taken (0 when the buffer is full), -EINVAL for a null input.
	int sink(const uint8_t *in, size_t size);

	// Expands buffered input into out. Returns the number of bytes written
	// (capacity when more may follow), -EINVAL for a null output.
	int expand(uint8_t *out, size_t capacity);

	// 0 when everything sunk has been expanded and handed out (a trailing partial
	// code is padding), -EAGAIN while expand() has more to give.
	int finish() const;

private:
	static constexpr size_t WINDOW_SIZE = 1u << WINDOW_BITS;
	static constexpr unsigned LITERAL_BITS = 1 + 8;
	static constexpr unsigned BACKREF_BITS = 1 + WINDOW_BITS + LOOKAHEAD_BITS;

	size_t availableBits() const { return (_input_size - _input_index) * 8 - _bit_index; }
	uint8_t peekBit() const { return (_input[_input_index] >> (7 - _bit_index)) & 1; }
	unsigned takeBits(unsigned count);
	void emit(uint8_t *out, size_t &produced, uint8_t byte);

	uint8_t _input[INPUT_BUFFER_SIZE];
	size_t _input_size;   // bytes held in _input
	size_t _input_index;  // byte of the next bit
	uint8_t _bit_index;   // bit of that byte, 0 = most significant

	uint8_t _window[WINDOW_SIZE]; // the last bytes produced
	size_t _head;                 // count of bytes produced, modulo the window

	uint16_t _backref_offset;     // distance of the reference being copied
	uint8_t _backref_remaining;   // bytes of it still to copy
};

} // namespace heatshrink
