#pragma once
// The catalogue of stream types and the default stream set of each link mode.

#include "mavlink_stream.h"

#include <cstdint>

class Mavlink;

struct default_stream_s {
	const char *name;
	float rate;   // Hz; -1: every pass
};

// A new stream of that name, or null for a name not in the catalogue or not built in this image.
MavlinkStream *create_mavlink_stream(const char *stream_name, Mavlink *mavlink);
// The name of the first catalogue entry with that message id, or null.
const char *get_stream_name(uint16_t msg_id);
bool stream_table_has(const char *stream_name);
// False for catalogued messages whose stream this image does not have yet.
bool stream_is_built(const char *stream_name);
// The default streams of a mode (count; *table null for a mode without a table).
unsigned default_streams_of_mode(int mode, const default_stream_s **table);
