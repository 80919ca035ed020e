/*
 * Implements a byte ring over storage that the caller supplies. Bytes enter at tail and leave at
 * head, while count tells a full ring from an empty one, as head equals tail in both. Reads by
 * index are relative to head and consume nothing, so a caller can inspect data first and dequeue
 * it later. There is no locking.
 */
#include "QueueBuffer.hpp"

#include <string.h>

namespace
{

// head and tail stay below the size and an offset from them is at most the count, so one subtraction wraps
uint32_t wrap(const QueueBuffer_t *q, uint32_t index)
{
	return index >= q->buffer_size ? index - q->buffer_size : index;
}

} // namespace

// Nothing is allocated: the storage must outlive the ring and hold buffer_size bytes.
void QueueBuffer_Init(QueueBuffer_t *q, uint8_t *buffer, uint32_t buffer_size)
{
	q->buffer = buffer;
	q->buffer_size = buffer_size;
	q->head = 0;
	q->tail = 0;
	q->count = 0;
}

uint32_t QueueBuffer_Count(const QueueBuffer_t *q)
{
	return q->count;
}

bool QueueBuffer_AppendBuffer(QueueBuffer_t *q, const uint8_t *buffer, uint32_t size)
{
	// Compared with the free space rather than as count + size, which could overflow for a huge
	// size.
	if (size > q->buffer_size - q->count) {
		return false;
	}

	// up to the end of the storage, then the rest from its start
	const uint32_t first = size < q->buffer_size - q->tail ? size : q->buffer_size - q->tail;
	// With a size of 200 and tail at 180, 30 bytes split into 20 at the end and 10 at the start,
	// and tail becomes 10.
	memcpy(&q->buffer[q->tail], buffer, first);
	memcpy(q->buffer, buffer + first, size - first);
	q->tail = wrap(q, q->tail + size);
	q->count += size;
	return true;
}

bool QueueBuffer_Get(QueueBuffer_t *q, uint8_t *byte)
{
	if (q->count == 0) {
		return false;
	}

	*byte = q->buffer[q->head];
	q->head = wrap(q, q->head + 1);
	q->count--;
	return true;
}

void QueueBuffer_Dequeue(QueueBuffer_t *q, uint32_t n)
{
	// An excessive n removes nothing at all; it is not cut down to count.
	if (n > q->count) {
		return;
	}

	q->head = wrap(q, q->head + n);
	q->count -= n;
}

bool QueueBuffer_Peek(const QueueBuffer_t *q, uint32_t index, uint8_t *byte)
{
	if (index >= q->count) {
		return false;
	}

	*byte = q->buffer[wrap(q, q->head + index)];
	return true;
}

bool QueueBuffer_PeekBuffer(const QueueBuffer_t *q, uint32_t index, uint8_t *buffer, uint32_t size)
{
	// Testing index first keeps count - index from going below zero. An index equal to count is
	// valid only for a size of 0.
	if (index > q->count || size > q->count - index) {
		return false;
	}

	const uint32_t start = wrap(q, q->head + index);
	const uint32_t first = size < q->buffer_size - start ? size : q->buffer_size - start;
	memcpy(buffer, &q->buffer[start], first);
	memcpy(buffer + first, q->buffer, size - first);

	return true;
}

const uint8_t *QueueBuffer_Span(const QueueBuffer_t *q, uint32_t index, uint32_t size)
{
	if (index > q->count || size > q->count - index) {
		return nullptr;
	}

	const uint32_t start = wrap(q, q->head + index);
	// Null therefore means either out of range or split by the wrap. The pointer refers to the
	// ring's own storage, so it holds only until those bytes are overwritten by an append.
	return size <= q->buffer_size - start ? &q->buffer[start] : nullptr;
}
