#include "CdrBuffer.h"

namespace dds_cdr
{

uint64_t incoming_time(uint64_t received, int64_t offset_us, uint64_t now)
{
	if (received == 0) {
		return now;
	}

	// A value before the local start wraps around and counts as after now.
	const uint64_t local = received - uint64_t(offset_us);
	return local > now ? now : local;
}

} // namespace dds_cdr
