#pragma once
// Deterministic standard normal values by key: counter-based, so a key's values do not depend on the
// order of the calls or on any other key.

#include <cstdint>

namespace kav::world
{

// The key's first count values, independent of each other; out[0] is gaussian(seed, key).
void gaussian_values(uint64_t seed, uint64_t key, double *out, int count);

// The key's first value.
double gaussian(uint64_t seed, uint64_t key);

// The key's first two values.
inline void gaussian_pair(uint64_t seed, uint64_t key, double out[2])
{
	gaussian_values(seed, key, out, 2);
}

} // namespace kav::world
