#pragma once
// A fixed ring of timestamped samples: push overwrites the oldest; pop_oldest takes the oldest
// sample inside a time window and drops everything older.

#include <stdint.h>

namespace sensors
{

template<typename T, uint8_t SIZE>
class RingBuffer
{
public:
	void push(const T &sample)
	{
		const bool first = _first_write;

		if (!first) {
			_head = uint8_t((_head + 1) % SIZE);
		}

		_buffer[_head] = sample;
		_first_write = false;

		if (!first && _head == _tail) {
			_tail = uint8_t((_tail + 1) % SIZE);
		}
	}

	// The oldest sample with oldest <= time_us <= newest (only for oldest < newest).
	bool pop_oldest(uint64_t oldest, uint64_t newest, T *sample)
	{
		if (_first_write || !(oldest < newest)) {
			return false;
		}

		for (uint8_t n = 0, i = _tail; n < SIZE; n++, i = uint8_t((i + 1) % SIZE)) {
			const uint64_t t = _buffer[i].time_us;

			if (t >= oldest && t <= newest && t != 0) {
				*sample = _buffer[i];
				_buffer[i] = T{};

				if (i == _head) {
					reset();

				} else {
					_tail = uint8_t((i + 1) % SIZE);
				}

				return true;
			}

			if (i == _head) {
				break;
			}
		}

		return false;
	}

	// Newest to oldest.
	template<typename F>
	bool find_newest(F &&accept, T *sample) const
	{
		if (_first_write) {
			return false;
		}

		for (uint8_t n = 0, i = _head; n < SIZE; n++, i = uint8_t((i + SIZE - 1) % SIZE)) {
			if (_buffer[i].time_us != 0 && accept(_buffer[i])) {
				*sample = _buffer[i];
				return true;
			}

			if (i == _tail) {
				break;
			}
		}

		return false;
	}

	void reset()
	{
		for (T &s : _buffer) { s = T{}; }

		_head = 0;
		_tail = 0;
		_first_write = true;
	}

private:
	T _buffer[SIZE] {};
	uint8_t _head{0};
	uint8_t _tail{0};
	bool _first_write{true};
};

} // namespace sensors
