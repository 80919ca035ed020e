/*
 * Reads parameters by name with a fallback, and turns a baud rate argument, either a number or a
 * parameter reference, into a checked value.
 */
#include "gnss_instances.h"

#include <lib/parameters/param.h>
#include <stdlib.h>
#include <string.h>

namespace gnss_instances
{

int32_t paramInt(const char *name, int32_t fallback)
{
	int32_t v = fallback;
	const param_t h = param_find(name);
	return (h == PARAM_INVALID || param_get(h, &v) != 0) ? fallback : v;
}

float paramFloat(const char *name, float fallback)
{
	float v = fallback;
	const param_t h = param_find(name);
	return (h == PARAM_INVALID || param_get(h, &v) != 0) ? fallback : v;
}

int parseBaudrate(const char *arg, unsigned &baudrate)
{
	if (arg == nullptr) {
		return -1;
	}

	long v;

	// "p:NAME" takes the rate from an INT32 parameter; other types are refused because p is an
	// int32_t.
	if (strncmp(arg, "p:", 2) == 0) {
		const param_t h = param_find(arg + 2);
		int32_t p = 0;

		if (h == PARAM_INVALID || param_type(h) != PARAM_TYPE_INT32 || param_get(h, &p) != 0) {
			return -1;
		}

		v = p;

	} else {
		char *end = nullptr;
		v = strtol(arg, &end, 10);

		// Rejects empty text and trailing characters, such as "57600x".
		if (end == arg || *end != '\0') {
			return -1;
		}
	}

	if (v < 0 || v > 3000000) {
		return -1;
	}

	// Written only on success, so a failed call leaves the caller's rate unchanged.
	baudrate = unsigned(v);
	return 0;
}

} // namespace gnss_instances
