#pragma once
// First-in first-out queue of variable-length records: a 4-byte length header (native byte order)
// followed by the payload, in a Ringbuffer.

#include "ringbuffer.h"

class VariableLengthRingbuffer
{
public:
	bool allocate(size_t buffer_size) { return _ringbuffer.allocate(buffer_size); }
	void deallocate() { _ringbuffer.deallocate(); }

	// Stores the whole record or nothing.
	bool push_back(const uint8_t *packet, size_t packet_len);

	// Takes the oldest record; returns its payload length, or 0 when empty. A record longer than
	// buf_max_len delivers its first buf_max_len bytes (the number returned) and drops the rest.
	size_t pop_front(uint8_t *buf, size_t buf_max_len);

private:
	Ringbuffer _ringbuffer;
};
