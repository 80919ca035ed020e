#pragma once
// The byte FIFO of a sensor chip: a ring that a burst read empties from the oldest byte on.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kav::devices
{

// Pops len bytes into out; once the FIFO is empty the chip answers 0xff.
inline void fifo_ring_pop(const uint8_t *ring, size_t size, size_t &head, size_t &count, uint8_t *out, size_t len)
{
	const size_t n = len < count ? len : count;
	const size_t first = n < size - head ? n : size - head;
	std::memcpy(out, ring + head, first);
	std::memcpy(out + first, ring, n - first);
	std::memset(out + n, 0xff, len - n);
	head = (head + n) % size;
	count -= n;
}

} // namespace kav::devices
