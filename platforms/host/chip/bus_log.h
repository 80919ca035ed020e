#pragma once
// Helpers shared by the bus models: a bounded transfer log and the garbage generator.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace kav::chip
{

// The newest entries of a log; older ones fall off (big lock held for every access).
template<typename Entry>
class BoundedLog
{
public:
	void add(Entry &&e)
	{
		if (_entries.size() >= kMax) {
			_entries.pop_front();
		}

		_entries.push_back(std::move(e));
	}

	std::vector<Entry> copy() const { return std::vector<Entry>(_entries.begin(), _entries.end()); }
	void clear() { _entries.clear(); }

private:
	static constexpr size_t kMax = 4096;
	std::deque<Entry> _entries;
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
