/*
 * Queues bytes in a circular heap block: push_back copies in at _end, pop_front copies out from
 * _start, and either copy may split in two at the storage end. Equal positions mean empty, so one
 * byte stays unused to tell full from empty.
 */
#include "ringbuffer.h"

#include <stdlib.h>
#include <string.h>

bool Ringbuffer::allocate(size_t buffer_size)
{
	// Zeroes _size as well, so a failed allocation leaves no space to push into.
	deallocate();
	_start = 0;
	_end = 0;

	if (buffer_size == 0) {
		return false;
	}

	_ringbuffer = static_cast<uint8_t *>(malloc(buffer_size));

	if (_ringbuffer == nullptr) {
		return false;
	}

	_size = buffer_size;
	return true;
}

void Ringbuffer::deallocate()
{
	free(_ringbuffer);
	_ringbuffer = nullptr;
	_size = 0;
}

size_t Ringbuffer::space_available() const
{
	if (_ringbuffer == nullptr) {
		return 0;
	}

	if (_start > _end) {
		return _start - _end - 1;
	}

	return _size + _start - _end - 1;
}

bool Ringbuffer::push_back(const uint8_t *buf, size_t buf_len)
{
	if (buf == nullptr || buf_len == 0 || buf_len > space_available()) {
		return false;
	}

	if (_end == _size) {
		_end = 0;
	}

	const size_t first = buf_len < _size - _end ? buf_len : _size - _end;
	memcpy(_ringbuffer + _end, buf, first);

	// The remainder continues at offset 0; the space check above keeps it short of _start.
	if (first < buf_len) {
		memcpy(_ringbuffer, buf + first, buf_len - first);
		_end = buf_len - first;

	} else {
		_end += first;
	}

	return true;
}

size_t Ringbuffer::pop_front(uint8_t *buf, size_t buf_max_len)
{
	if (buf == nullptr || _start == _end) {
		return 0;
	}

	if (_start == _size) {
		_start = 0;
	}

	// Wrapped data: size 8, _start 7 and _end 2 hold 8 - 7 + 2 = 3 bytes.
	const size_t stored = _start <= _end ? _end - _start : _size - _start + _end;
	const size_t len = buf_max_len < stored ? buf_max_len : stored;
	const size_t first = len < _size - _start ? len : _size - _start;
	memcpy(buf, _ringbuffer + _start, first);

	if (first < len) {
		memcpy(buf + first, _ringbuffer, len - first);
		_start = len - first;

	} else {
		_start += first;
	}

	return len;
}
