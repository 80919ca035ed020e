#pragma once
// Atomic values with full barriers. On the target, 8- to 32-bit values use exclusive load/store and
// 64-bit values are guarded by masking interrupts; the host's atomics give the same guarantees.

#include <atomic>

namespace kav
{

template<typename T>
class atomic
{
public:
	atomic() = default;
	explicit atomic(T value) : _value(value) {}

	T load() const { return _value.load(std::memory_order_seq_cst); }
	void store(T value) { _value.store(value, std::memory_order_seq_cst); }

	T fetch_add(T num) { return _value.fetch_add(num); }
	T fetch_sub(T num) { return _value.fetch_sub(num); }
	T fetch_and(T num) { return _value.fetch_and(num); }
	T fetch_xor(T num) { return _value.fetch_xor(num); }
	T fetch_or(T num) { return _value.fetch_or(num); }
	T fetch_nand(T num)
	{
		T expected = load();

		while (!_value.compare_exchange_weak(expected, T(~(expected & num)))) {}

		return expected;
	}

	// Stores desired when the value equals *expected; otherwise loads the value into *expected.
	bool compare_exchange(T *expected, T desired) { return _value.compare_exchange_strong(*expected, desired); }

private:
	std::atomic<T> _value{};
};

using atomic_bool = atomic<bool>;

} // namespace kav
