#pragma once
// The byte FIFO of a sensor chip: a ring filled behind its newest byte, emptied by a burst read from the
// oldest one on; the big-endian 16-bit values it holds.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kav::devices
{

// A 16-bit value as the host stores it so that its bytes lie big-endian, as the chips' FIFOs and data
// registers hold them.
inline uint16_t be16(int16_t v)
{
	static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the host stores little-endian");
	const uint16_t u = uint16_t(v);
	return uint16_t((u << 8) | (u >> 8));
}

// A 16-bit value big-endian (one swapped 16-bit store).
inline void put_be16(uint8_t *p, int16_t v)
{
	const uint16_t swapped = be16(v);
	std::memcpy(p, &swapped, sizeof(swapped));
}

// Pops len bytes into out; once the FIFO is empty the chip answers 0xff.
inline void fifo_ring_pop(const uint8_t *ring, size_t size, size_t &head, size_t &count, uint8_t *out, size_t len)
{
	// (the library's calls for the parts that are mostly empty only where they are not)
	const size_t n = len < count ? len : count;
	const size_t first = n < size - head ? n : size - head;
	std::memcpy(out, ring + head, first);

	if (n > first) {
		std::memcpy(out + first, ring, n - first);
	}

	if (len > n) {
		std::memset(out + n, 0xff, len - n);
	}

	const size_t end = head + n;   // head < size, n <= size
	head = end < size ? end : end - size;
	count -= n;
}

// Appends what fits of len bytes behind the newest one; returns how many did.
inline size_t fifo_ring_push(uint8_t *ring, size_t size, size_t head, size_t &count, const uint8_t *in, size_t len)
{
	const size_t n = len < size - count ? len : size - count;
	const size_t tail = (head + count) % size;
	const size_t first = n < size - tail ? n : size - tail;
	std::memcpy(ring + tail, in, first);
	std::memcpy(ring, in + first, n - first);
	count += n;
	return n;
}

} // namespace kav::devices
