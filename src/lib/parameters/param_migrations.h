#pragma once

// Renames and conversions of elements written by older firmware, applied before each element is imported.

#include <lib/parameters/bson/tinybson.h>

#include <stdint.h>

enum param_modify_on_import_ret {
	PARAM_SKIP_IMPORT = 0,
	PARAM_NOT_MODIFIED = 1,
	PARAM_MODIFIED = 2,
};

// Value of the airspeed-check circuit breaker that meant "no airspeed sensor".
constexpr int32_t CBRK_AIRSPD_CHK_KEY = 162128;

param_modify_on_import_ret param_modify_on_import(bson_node_s *node);
