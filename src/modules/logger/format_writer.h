#pragma once
// Writes the FORMAT records of a set of topics from the compressed message-format table, adding the
// formats of nested messages wherever they appear in the table.

#include "messages.h"

#include <vidi/topics/orb_metadata.h>
#include <vidi/topics/vidi_topics.h>

namespace kav::logger
{

class TopicIdSet
{
public:
	// false (with "logic error" printed) for an id past the table.
	bool add(orb_id_size_t id);
	void remove(orb_id_size_t id) { if (id < ORB_TOPICS_COUNT) { _bits[id / 32] &= ~(1u << (id % 32)); } }
	bool contains(orb_id_size_t id) const { return id < ORB_TOPICS_COUNT && (_bits[id / 32] & (1u << (id % 32))); }
	bool empty() const;

private:
	uint32_t _bits[(ORB_TOPICS_COUNT + 31) / 32] {};
};

// Receives each complete record; a negative return stops the walk with that code.
using RecordSink = int (*)(void *user, const uint8_t *record, size_t length);

// Writes a FORMAT record for every topic in wanted (consumed). The table given is the generated one
// unless a test passes its own. Returns the number of records written, or a negative code when the
// table cannot be read or the sink fails.
int write_formats(TopicIdSet &wanted, RecordSink sink, void *user, const uint8_t *compressed = nullptr,
		  size_t compressed_size = 0);

// The FORMAT record of one topic with the member text (types already expanded); the length or negative.
int build_format(uint8_t *buf, size_t cap, const char *topic_name, const char *members, size_t members_len);

} // namespace kav::logger
