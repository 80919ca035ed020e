// Four floats in one vector register (GCC/clang vector extension): element-wise IEEE operations, so a loop
// over Float4 gives exactly the results of the scalar loop.
#pragma once

#include <cstdint>
#include <cstring>

namespace estimator
{

typedef float Float4 __attribute__((vector_size(16)));
typedef int32_t Int4 __attribute__((vector_size(16)));

inline Float4 load4(const float *p)
{
	Float4 v;
	memcpy(&v, p, sizeof(v));
	return v;
}

inline void store4(float *p, const Float4 v)
{
	memcpy(p, &v, sizeof(v));
}

inline Float4 splat4(const float x)
{
	return Float4{x, x, x, x};
}

// Lanes of a where the mask is set, of b elsewhere.
inline Float4 select4(const Int4 mask, const Float4 a, const Float4 b)
{
	return reinterpret_cast<Float4>((reinterpret_cast<Int4>(a) & mask) | (reinterpret_cast<Int4>(b) & ~mask));
}

} // namespace estimator
