#include "QueueBuffer.hpp"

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
	if (size > q->buffer_size - q->count) {
		return false;
	}

	for (uint32_t i = 0; i < size; i++) {
		q->buffer[q->tail] = buffer[i];
		q->tail = (q->tail + 1) % q->buffer_size;
	}

	q->count += size;
	return true;
}

bool QueueBuffer_Get(QueueBuffer_t *q, uint8_t *byte)
{
	if (q->count == 0) {
		return false;
	}

	*byte = q->buffer[q->head];
	q->head = (q->head + 1) % q->buffer_size;
	q->count--;
	return true;
}

void QueueBuffer_Dequeue(QueueBuffer_t *q, uint32_t n)
{
	if (n > q->count) {
		return;
	}

	q->head = (q->head + n) % q->buffer_size;
	q->count -= n;
}

bool QueueBuffer_Peek(const QueueBuffer_t *q, uint32_t index, uint8_t *byte)
{
	if (index >= q->count) {
		return false;
	}

	*byte = q->buffer[(q->head + index) % q->buffer_size];
	return true;
}

bool QueueBuffer_PeekBuffer(const QueueBuffer_t *q, uint32_t index, uint8_t *buffer, uint32_t size)
{
	if (index > q->count || size > q->count - index) {
		return false;
	}

	for (uint32_t i = 0; i < size; i++) {
		buffer[i] = q->buffer[(q->head + index + i) % q->buffer_size];
	}

	return true;
}
