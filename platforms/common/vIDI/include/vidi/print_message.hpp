#pragma once
// Prints a typed record field by field, after checking that it is the topic's structure.

#include <kav_platform_common/log.h>
#include <vidi/vIDI.h>

template<typename T>
void print_message(const orb_metadata *meta, const T &message)
{
	if (meta == nullptr) {
		return;
	}

	if (sizeof(T) != meta->o_size) {
		KAV_INFO_RAW("unexpected message size for %s: %zu != %i\n", meta->o_name, sizeof(T), int(meta->o_size));
		return;
	}

	orb_print_message_internal(meta, &message, true);
}
