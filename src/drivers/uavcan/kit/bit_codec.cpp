// DroneCAN field serialisation (see bit_codec.h).

#include "bit_codec.h"

namespace uavcan
{

namespace
{

// The stream order of a value: its little-endian bytes, the last one holding the remaining high bits
// in its top positions.
void to_stream(uint64_t value, unsigned bits, uint8_t out[8])
{
	for (unsigned i = 0; i < 8; i++) {
		out[i] = uint8_t(value >> (8 * i));
	}

	const unsigned rem = bits % 8;

	if (rem) {
		out[bits / 8] = uint8_t(out[bits / 8] << (8 - rem));
	}
}

} // namespace

bool BitWriter::write(uint64_t value, unsigned bits)
{
	if (bits == 0 || bits > 64 || _pos + bits > _capacity_bits) {
		return false;
	}

	if (bits < 64) {
		value &= (uint64_t(1) << bits) - 1;
	}

	uint8_t src[8];
	to_stream(value, bits, src);

	for (unsigned i = 0; i < bits; i++) {
		const bool bit = (src[i / 8] >> (7 - i % 8)) & 1;
		uint8_t &dst = _buf[_pos / 8];

		if (_pos % 8 == 0) {
			dst = 0;   // the unused low bits of a last byte go out as zeros
		}

		const uint8_t mask = uint8_t(0x80 >> (_pos % 8));
		dst = bit ? uint8_t(dst | mask) : uint8_t(dst & ~mask);
		_pos++;
	}

	return true;
}

bool BitReader::read(uint64_t &value, unsigned bits)
{
	value = 0;

	if (bits == 0 || bits > 64 || _pos + bits > _len_bits) {
		return false;
	}

	uint8_t tmp[8] = {};

	for (unsigned i = 0; i < bits; i++) {
		const bool bit = (_buf[_pos / 8] >> (7 - _pos % 8)) & 1;

		if (bit) {
			tmp[i / 8] = uint8_t(tmp[i / 8] | (0x80 >> (i % 8)));
		}

		_pos++;
	}

	const unsigned rem = bits % 8;

	if (rem) {
		tmp[bits / 8] = uint8_t(tmp[bits / 8] >> (8 - rem));
	}

	for (unsigned i = 0; i < 8; i++) {
		value |= uint64_t(tmp[i]) << (8 * i);
	}

	return true;
}

} // namespace uavcan
