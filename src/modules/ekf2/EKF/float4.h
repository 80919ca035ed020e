// Four floats in one vector register (GCC/clang vector extension): element-wise IEEE operations, so a loop
// over Float4 gives exactly the results of the scalar loop.
#pragma once

#include <cstdint>
#include <cstring>

namespace estimator
{

typedef float Float4 __attribute__((vector_size(16)));
typedef int32_t Int4 __attribute__((vector_size(16)));
typedef float Float2 __attribute__((vector_size(8)));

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

// matrix::constrain lane by lane: NaN for a NaN x or low > high, a NaN bound does not restrict.
inline Float4 constrain4(const Float4 x, const Float4 low, const Float4 high)
{
	const Float4 limited = select4(x > high, high, select4(x < low, low, x));
	return select4((x != x) | (low > high), splat4(__builtin_nanf("")), limited);
}

// The 4 x 4 block of rows r[0..3] transposed in place.
inline void transpose4(Float4 r[4])
{
	const Float4 t0 = __builtin_shufflevector(r[0], r[1], 0, 4, 1, 5);
	const Float4 t1 = __builtin_shufflevector(r[0], r[1], 2, 6, 3, 7);
	const Float4 t2 = __builtin_shufflevector(r[2], r[3], 0, 4, 1, 5);
	const Float4 t3 = __builtin_shufflevector(r[2], r[3], 2, 6, 3, 7);
	r[0] = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
	r[1] = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
	r[2] = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
	r[3] = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
}

} // namespace estimator
