#pragma once
// Helpers shared by the bus models: a bounded transfer log and the garbage generator.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kav::chip
{

// The newest entries of a log; older ones fall off (big lock held for every access). The entries sit in
// a ring whose slots are reused, so that a slot's vectors keep their memory once the ring is full.
template<typename Entry>
class BoundedLog
{
public:
	// The slot of a new entry (the oldest one's once the log is full): the caller fills in every field.
	Entry &add()
	{
		if (_ring.size() < kMax) {
			_ring.emplace_back();
			return _ring.back();
		}

		Entry &e = _ring[_head];
		_head = (_head + 1) % kMax;
		return e;
	}

	void add(Entry &&e) { add() = std::move(e); }

	std::vector<Entry> copy() const
	{
		std::vector<Entry> out(_ring.begin() + long(_head), _ring.end());
		out.insert(out.end(), _ring.begin(), _ring.begin() + long(_head));
		return out;
	}

	void clear()
	{
		_ring.clear();
		_head = 0;
	}

private:
	static constexpr size_t kMax = 4096;
	std::vector<Entry> _ring;
	size_t _head{0};   // the oldest entry once the ring is full
};

// Pseudo-random bytes for injected garbage (xorshift, deterministic per run).
inline void fill_garbage(uint32_t &state, uint8_t *data, size_t len)
{
	for (size_t i = 0; i < len; ++i) {
		state ^= state << 13;
		state ^= state >> 17;
		state ^= state << 5;
		data[i] = uint8_t(state >> 24);
	}
}

} // namespace kav::chip
