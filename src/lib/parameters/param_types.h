#pragma once

#include <stdint.h>

// Handle of a parameter: its index in the compiled table.
typedef uint16_t param_t;

constexpr param_t PARAM_INVALID = 0xFFFF;

// FNV-1a of a parameter name: the key of the generated name index (tools/gen_params.py computes the same).
inline uint32_t param_name_hash(const char *name)
{
	uint32_t h = 2166136261u;

	for (; *name != '\0'; ++name) {
		h = (h ^ uint8_t(*name)) * 16777619u;
	}

	return h;
}

enum param_type_t : uint8_t {
	PARAM_TYPE_UNKNOWN = 0,
	PARAM_TYPE_INT32 = 1,
	PARAM_TYPE_FLOAT = 2,
};

// Value of a parameter; the pointer member is never stored.
union param_value_u {
	void *p;
	int32_t i;
	float f;

	constexpr param_value_u() : i(0) {}
	constexpr param_value_u(int32_t value) : i(value) {}
	constexpr param_value_u(float value) : f(value) {}
};

// One row of the compiled table: the name and the compiled default.
struct param_info_s {
	const char *name;
	param_value_u val;
};
