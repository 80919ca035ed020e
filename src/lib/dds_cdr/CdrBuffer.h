#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace dds_cdr
{

// Little-endian CDR over a caller's buffer: every primitive is aligned to a multiple of
// its own size counted from the start of the buffer, arrays are their elements. A
// write or read past the end sets the error flag and leaves the buffer unchanged.
class CdrBuffer
{
public:
	CdrBuffer(uint8_t *data, size_t size) : _data(data), _size(size) {}

	template<typename T>
	void put(T value)
	{
		uint8_t *p = reserve(sizeof(T));

		if (p) {
			store(p, value);
		}
	}

	template<typename T>
	T get()
	{
		T value{};
		const uint8_t *p = reserve(sizeof(T));

		if (p) {
			load(p, value);
		}

		return value;
	}

	bool ok() const { return !_error; }
	size_t position() const { return _pos; }

private:
	uint8_t *reserve(size_t n)
	{
		const size_t start = (_pos + n - 1) / n * n;

		if (_error || start + n > _size) {
			_error = true;
			return nullptr;
		}

		_pos = start + n;
		return _data + start;
	}

	template<typename T>
	static void store(uint8_t *p, T value)
	{
		uint8_t bytes[sizeof(T)];
		memcpy(bytes, &value, sizeof(T));

		for (size_t i = 0; i < sizeof(T); i++) {
			p[i] = bytes[little_endian() ? i : sizeof(T) - 1 - i];
		}
	}

	static void store(uint8_t *p, bool value) { *p = value ? 1 : 0; }

	template<typename T>
	static void load(const uint8_t *p, T &value)
	{
		uint8_t bytes[sizeof(T)];

		for (size_t i = 0; i < sizeof(T); i++) {
			bytes[little_endian() ? i : sizeof(T) - 1 - i] = p[i];
		}

		memcpy(&value, bytes, sizeof(T));
	}

	static void load(const uint8_t *p, bool &value) { value = *p != 0; }

	static constexpr bool little_endian() { return __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__; }

	uint8_t *_data;
	size_t _size;
	size_t _pos{0};
	bool _error{false};
};

// An incoming time stamp in local time: the received value minus the offset, the current
// time instead when it is 0 or would lie after now.
uint64_t incoming_time(uint64_t received, int64_t offset_us, uint64_t now);

} // namespace dds_cdr
