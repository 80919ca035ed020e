#pragma once
// DroneCAN (v0) field serialisation: fields follow each other without padding, each value's bytes
// little-endian, the bits of each byte from the most significant one on; a field shorter than a byte
// fills the high bits first.

#include <stddef.h>
#include <stdint.h>

namespace uavcan
{

class BitWriter
{
public:
	BitWriter(uint8_t *buf, size_t capacity) : _buf(buf), _capacity_bits(capacity * 8) {}

	// Writes the low `bits` bits of value (1..64); false when it does not fit.
	bool write(uint64_t value, unsigned bits);
	size_t bytes() const { return (_pos + 7) / 8; }
	size_t bitPosition() const { return _pos; }

private:
	uint8_t *_buf;
	size_t _capacity_bits;
	size_t _pos{0};
};

class BitReader
{
public:
	BitReader(const uint8_t *buf, size_t len) : _buf(buf), _len_bits(len * 8) {}

	// Reads `bits` bits (1..64) into value; false past the end (value 0).
	bool read(uint64_t &value, unsigned bits);
	size_t bitPosition() const { return _pos; }
	size_t bitsLeft() const { return _len_bits - _pos; }

private:
	const uint8_t *_buf;
	size_t _len_bits;
	size_t _pos{0};
};

// The low `bits` bits of a signed value, and a `bits`-wide field sign-extended.
inline uint64_t signedBits(int64_t v, unsigned bits)
{
	return uint64_t(v) & ((bits == 64) ? ~0ull : ((1ull << bits) - 1));
}

inline int64_t signExtend(uint64_t v, unsigned bits)
{
	const uint64_t sign = 1ull << (bits - 1);
	return int64_t((v ^ sign) - sign);
}

} // namespace uavcan
