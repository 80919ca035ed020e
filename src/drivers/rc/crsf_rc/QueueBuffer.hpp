#pragma once
// Byte ring buffer of the CRSF parser: appends all or nothing, peeks across the wrap.

#include <stdint.h>

struct QueueBuffer_t {
	uint8_t *buffer;
	uint32_t buffer_size;
	uint32_t head;
	uint32_t tail;
	uint32_t count;
};

void QueueBuffer_Init(QueueBuffer_t *q, uint8_t *buffer, uint32_t buffer_size);
uint32_t QueueBuffer_Count(const QueueBuffer_t *q);
bool QueueBuffer_AppendBuffer(QueueBuffer_t *q, const uint8_t *buffer, uint32_t size);
bool QueueBuffer_Get(QueueBuffer_t *q, uint8_t *byte);
void QueueBuffer_Dequeue(QueueBuffer_t *q, uint32_t n);
bool QueueBuffer_Peek(const QueueBuffer_t *q, uint32_t index, uint8_t *byte);
bool QueueBuffer_PeekBuffer(const QueueBuffer_t *q, uint32_t index, uint8_t *buffer, uint32_t size);
// The stored bytes index .. index + size - 1 where they lie in one piece, else null.
const uint8_t *QueueBuffer_Span(const QueueBuffer_t *q, uint32_t index, uint32_t size);
