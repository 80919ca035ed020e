/*
 * Produces the format records that describe logged messages and hands each one to the caller's
 * sink. The caller fills a TopicIdSet with topic ids, and write_formats walks the format table
 * repeatedly until the set is empty, a walk writes nothing, or a walk fails. During a walk, each
 * wanted topic is taken out of the set and its nested message types are put in, so the set both
 * selects the work and carries it into the next walk.
 */
#include "format_writer.h"

#include <kav_platform_common/log.h>
#include <vidi/MessageFormatReader.hpp>
#include <vidi/topics/message_formats.h>

#include <errno.h>
#include <string.h>

namespace kav::logger
{

bool TopicIdSet::add(orb_id_size_t id)
{
	if (id >= ORB_TOPICS_COUNT) {
		KAV_ERR("logic error");
		return false;
	}

	// One bit per topic: id 37 sets bit 5 of word 1. Adding an id twice changes nothing.
	_bits[id / 32] |= 1u << (id % 32);
	return true;
}

bool TopicIdSet::empty() const
{
	for (uint32_t word : _bits) {
		if (word) { return false; }
	}

	return true;
}

// Lays out a two-byte length, low byte first, a type byte, then "name:members" without a
// terminating zero. The length excludes the header, so a body of 300 bytes starts with 44, 1. Both
// size checks come before the first write, so a refused record leaves the buffer untouched.
int build_format(uint8_t *buf, size_t cap, const char *topic_name, const char *members, size_t members_len)
{
	const size_t name_len = strlen(topic_name);
	const size_t len = name_len + 1 + members_len;

	if (len > FORMAT_MAX) { return -E2BIG; }

	if (len + RECORD_HEADER_SIZE > cap) { return -ENOSPC; }

	buf[0] = uint8_t(len);
	buf[1] = uint8_t(len >> 8);
	buf[2] = uint8_t(RUziMessageType::FORMAT);
	memcpy(buf + 3, topic_name, name_len);
	buf[3 + name_len] = ':';
	memcpy(buf + 4 + name_len, members, members_len);
	return int(len + RECORD_HEADER_SIZE);
}

namespace
{

// Compact format text of the reader plus room for the expanded type names.
constexpr size_t READ_BUFFER = 2 * FORMAT_MAX;

const orb_metadata *topic_meta(orb_id_size_t id)
{
	return id < ORB_TOPICS_COUNT ? vidi_topics_list[id] : nullptr;
}

// One walk over the table; the records written or a negative code.
int write_pass(TopicIdSet &wanted, RecordSink sink, void *user, const uint8_t *compressed, size_t compressed_size);

int write_pass(TopicIdSet &wanted, RecordSink sink, void *user, const uint8_t *compressed, size_t compressed_size)
{
	// Static buffers are shared by all calls, so two walks must not overlap, and the sink has to
	// finish with a record before the next one is built.
	static char read_buffer[READ_BUFFER];
	static char expanded[FORMAT_MAX + 1];
	static uint8_t record[FORMAT_MAX + RECORD_HEADER_SIZE];

	vIDI::MessageFormatReader reader = compressed ?
					   vIDI::MessageFormatReader(read_buffer, sizeof(read_buffer), compressed, compressed_size) :
					   vIDI::MessageFormatReader(read_buffer, sizeof(read_buffer));
	int written = 0;
	bool skipping = false;   // the current format is too long and is being dropped

	for (;;) {
		const vIDI::MessageFormatReader::State state = reader.readMore();

		if (state == vIDI::MessageFormatReader::State::Failure) {
			KAV_ERR("Failed to read formats");
			return -EIO;
		}

		if (state == vIDI::MessageFormatReader::State::Complete) {
			break;
		}

		if (state == vIDI::MessageFormatReader::State::ReadingFormat) {
			if (!skipping && reader.formatLength() + 64 > READ_BUFFER) {
				// Far too long to be written: drop it piecewise.
				const orb_metadata *meta = reader.orbIDs().size ? topic_meta(reader.orbIDs().ids[0]) : nullptr;
				KAV_ERR("Format %s too long", meta ? meta->o_name : "?");
				// Stays set across reads so that the remaining pieces are dropped too, until
				// FormatComplete ends this format.
				skipping = true;
			}

			if (skipping) { reader.clearFormatFromBuffer(); }

			continue;
		}

		if (state != vIDI::MessageFormatReader::State::FormatComplete) {
			continue;
		}

		if (skipping) {
			skipping = false;
			reader.clearFormatFromBuffer();
			continue;
		}

		const auto &ids = reader.orbIDs();
		int expanded_len = -1;

		for (uint8_t i = 0; i < ids.size; i++) {
			const orb_id_size_t id = ids.ids[i];

			if (!wanted.contains(id)) { continue; }

			const auto &deps = reader.orbIDsDependencies();

			for (uint8_t d = 0; d < deps.size; d++) { wanted.add(deps.ids[d]); }

			wanted.remove(id);

			const orb_metadata *meta = topic_meta(id);

			if (!meta) { continue; }

			if (expanded_len < 0) {
				const unsigned len = reader.formatLength();
				// Topics sharing this format reuse one expansion, made in a copy because it works
				// in place.
				memcpy(expanded, read_buffer, len);
				expanded_len = vIDI::MessageFormatReader::expandMessageFormat(expanded, len, sizeof(expanded) - 1);

				if (expanded_len < 0) {
					KAV_ERR("Format %s error (too long?)", meta->o_name);
					break;
				}
			}

			const int n = build_format(record, sizeof(record), meta->o_name, expanded, size_t(expanded_len));

			if (n < 0) {
				KAV_ERR("Format %s too long", meta->o_name);
				continue;
			}

			const int ret = sink(user, record, size_t(n));

			if (ret < 0) { return ret; }

			written++;
		}

		reader.clearFormatFromBuffer();
	}

	return written;
}

} // namespace

int write_formats(TopicIdSet &wanted, RecordSink sink, void *user, const uint8_t *compressed, size_t compressed_size)
{
	// A nested message listed before its user in the table needs a second walk.
	int written = 0;

	for (int pass = 0; pass < 8 && !wanted.empty(); pass++) {
		const int n = write_pass(wanted, sink, user, compressed, compressed_size);

		if (n <= 0) {
			if (n < 0) { return n; }

			break;
		}

		written += n;
	}

	// Leftover ids are only logged; the return value is still the count of records written.
	if (!wanted.empty()) {
		KAV_ERR("Not all formats written");
	}

	return written;
}

} // namespace kav::logger
