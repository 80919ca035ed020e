// Fixed-length ring buffer of time-stamped samples on the delayed horizon.
#pragma once

#include <cstdint>
#include <new>

template <typename data_type>
class TimestampedRingBuffer
{
public:
	TimestampedRingBuffer() = default;
	explicit TimestampedRingBuffer(uint8_t size) { allocate(size); }
	~TimestampedRingBuffer() { delete[] _buffer; }

	TimestampedRingBuffer(const TimestampedRingBuffer &) = delete;
	TimestampedRingBuffer &operator=(const TimestampedRingBuffer &) = delete;

	// Keeps an existing buffer of the same length with its contents; otherwise (re)allocates an empty one.
	bool allocate(uint8_t size)
	{
		if (_buffer != nullptr && _size != 0 && _size == size) {
			return true;
		}

		delete[] _buffer;
		_buffer = nullptr;
		_size = 0;
		_head = 0;
		_tail = 0;
		_first_write = true;

		if (size == 0) {
			return false;
		}

		_buffer = new (std::nothrow) data_type[size] {};

		if (_buffer == nullptr) {
			return false;
		}

		_size = size;

		for (uint8_t i = 0; i < _size; i++) {
			_buffer[i].time_us = 0;
		}

		return true;
	}

	bool valid() const { return _buffer != nullptr; }

	void push(const data_type &sample)
	{
		if (_buffer == nullptr) {
			return;
		}

		const uint8_t head_new = _first_write ? _head : next(_head);
		_buffer[head_new] = sample;
		_head = head_new;

		if (_head == _tail && !_first_write) {
			// the oldest entry was overwritten
			_tail = next(_tail);

		} else {
			_first_write = false;
		}
	}

	uint8_t get_length() const { return _size; }

	data_type &operator[](uint8_t index) { return _buffer[index]; }
	const data_type &operator[](uint8_t index) const { return _buffer[index]; }

	const data_type &get_newest() const { return _buffer[_head]; }
	const data_type &get_oldest() const { return _buffer[_tail]; }

	uint8_t get_oldest_index() const { return _tail; }
	uint8_t get_newest_index() const { return _head; }

	// Copies the newest entry with timestamp - 100 ms < time_us <= timestamp into sample, then discards it and
	// every older entry. Empty entries (time_us 0) are never returned.
	bool pop_first_older_than(const uint64_t &timestamp, data_type *sample)
	{
		if (_buffer == nullptr || sample == nullptr) {
			return false;
		}

		uint8_t index = _head;

		for (uint8_t i = 0; i < _size; i++) {
			data_type &entry = _buffer[index];

			if (entry.time_us != 0 && timestamp >= entry.time_us && timestamp < entry.time_us + 100000) {
				*sample = entry;

				if (index == _head) {
					_tail = _head;
					_first_write = true;

				} else {
					_tail = next(index);
				}

				entry.time_us = 0;
				return true;
			}

			if (index == _tail) {
				return false;
			}

			index = (index == 0) ? static_cast<uint8_t>(_size - 1) : static_cast<uint8_t>(index - 1);
		}

		return false;
	}

private:
	// the index after index, wrapping at the end (index < _size)
	uint8_t next(uint8_t index) const { return (index + 1 < _size) ? static_cast<uint8_t>(index + 1) : 0; }

	data_type *_buffer{nullptr};
	uint8_t _head{0};
	uint8_t _tail{0};
	uint8_t _size{0};
	bool _first_write{true};
};
