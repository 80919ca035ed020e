/*
 * Flag i lives in word i / 32 at bit i % 32. Changing one flag is atomic, but copying, counting
 * and setting or clearing the whole set go word by word, so a concurrent change may show up in
 * only part of the result.
 */
#pragma once

// A fixed-size set of flags in atomic 32-bit words; each flag changes with one fetch-or or fetch-and.

#include <kav_platform_common/atomic.h>

#include <stddef.h>
#include <stdint.h>

namespace kav
{

template<size_t N>
class AtomicBitset
{
public:
	static constexpr size_t kWords = (N + 31) / 32;

	AtomicBitset() = default;
	AtomicBitset(const AtomicBitset &other) { copy_from(other); }
	AtomicBitset &operator=(const AtomicBitset &other)
	{
		copy_from(other);
		return *this;
	}

	static constexpr size_t size() { return N; }

	bool operator[](size_t index) const
	{
		// An index past the end reads as false, and set ignores it.
		return index < N && (_words[index / 32].load() & mask(index)) != 0;
	}

	void set(size_t index, bool value = true)
	{
		if (index >= N) {
			return;
		}

		if (value) {
			_words[index / 32].fetch_or(mask(index));

		} else {
			_words[index / 32].fetch_and(~mask(index));
		}
	}

	void set_all()
	{
		for (size_t w = 0; w < kWords; w++) {
			// For N = 40 the second word gets 8 bits, 0xFF. Unused bits stay zero so count()
			// cannot exceed N, and a full word avoids an undefined shift by 32.
			const size_t bits = (w + 1) * 32 <= N ? 32 : N - w * 32;
			_words[w].store(bits == 32 ? 0xFFFFFFFFu : ((1u << bits) - 1));
		}
	}

	void reset_all()
	{
		for (size_t w = 0; w < kWords; w++) {
			_words[w].store(0);
		}
	}

	size_t count() const
	{
		size_t n = 0;

		for (size_t w = 0; w < kWords; w++) {
			n += static_cast<size_t>(__builtin_popcount(_words[w].load()));
		}

		return n;
	}

private:
	static constexpr uint32_t mask(size_t index) { return 1u << (index % 32); }

	void copy_from(const AtomicBitset &other)
	{
		for (size_t w = 0; w < kWords; w++) {
			_words[w].store(other._words[w].load());
		}
	}

	kav::atomic<uint32_t> _words[kWords] {};
};

} // namespace kav
