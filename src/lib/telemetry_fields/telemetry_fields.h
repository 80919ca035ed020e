#pragma once
// Values into the integer fields of telemetry frames: clamped to the field's range (not a number gives
// 0) and written big-endian.

#include <stdint.h>

namespace telemetry_fields
{

// Truncated toward zero into [0, max]; not a number gives 0.
inline uint32_t unsigned_field(double v, uint32_t max)
{
	if (!(v > 0.0)) {
		return 0;
	}

	return v >= double(max) ? max : uint32_t(v);
}

// Truncated toward zero into [min, max]; not a number gives 0.
inline int32_t signed_field(double v, int32_t min, int32_t max)
{
	if (!(v == v)) {
		return 0;
	}

	return v <= double(min) ? min : (v >= double(max) ? max : int32_t(v));
}

inline uint8_t *put16(uint8_t *p, uint32_t v)
{
	*p++ = uint8_t(v >> 8);
	*p++ = uint8_t(v);
	return p;
}

inline uint8_t *put24(uint8_t *p, uint32_t v)
{
	*p++ = uint8_t(v >> 16);
	return put16(p, v);
}

inline uint8_t *put32(uint8_t *p, uint32_t v)
{
	p = put16(p, v >> 16);
	return put16(p, v);
}

} // namespace telemetry_fields
