#pragma once
// First-in first-out byte queue over storage allocated once; one byte always stays free.

#include <stddef.h>
#include <stdint.h>

class Ringbuffer
{
public:
	Ringbuffer() = default;
	~Ringbuffer() { deallocate(); }

	Ringbuffer(const Ringbuffer &) = delete;
	Ringbuffer &operator=(const Ringbuffer &) = delete;

	// Allocates buffer_size bytes of storage (at most buffer_size - 1 are usable); false without memory.
	bool allocate(size_t buffer_size);
	void deallocate();

	size_t space_available() const;

	// Copies all buf_len bytes or none.
	bool push_back(const uint8_t *buf, size_t buf_len);
	// Takes up to buf_max_len bytes; returns the number taken.
	size_t pop_front(uint8_t *buf, size_t buf_max_len);

private:
	size_t _size{0};
	uint8_t *_ringbuffer{nullptr};
	size_t _start{0};   // read position, 0.._size
	size_t _end{0};     // write position, 0.._size
};
