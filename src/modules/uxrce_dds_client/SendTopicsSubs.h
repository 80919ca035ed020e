#pragma once

#include <cstddef>
#include <cstdint>

#include "XrceClientSession.h"

#include <dds_codecs/dds_topic_tables.h>
#include <kav_os/fs.h>

namespace uxrce_dds
{

// One outgoing topic: its vIDI subscription and the DDS writer it feeds.
struct SendSubscription {
	const orb_metadata *orb_meta;
	uint16_t data_writer; // XRCE object id; 0 while not created
	const char *dds_type_name;
	const char *topic;
	uint32_t message_version;
	uint32_t topic_size;
	dds_cdr::EncodeFunction ucdr_serialize_method;
	uint64_t publish_interval_ms;
	uint8_t orb_instance;
};

// The writer table: subscriptions limited to their interval, encoded on new data.
class SendTopicsSubs
{
public:
	static constexpr size_t COUNT = dds_cdr::SEND_TOPICS_COUNT;

	SendTopicsSubs();
	~SendTopicsSubs();

	// Subscribes every entry not yet subscribed, at most one update per interval. The number
	// of entries that could not be subscribed.
	int subscribe();

	// Invalid writers, subscriptions closed, payload counter 0.
	void reset();

	// Subscribes and creates each entry's topic, publisher and data writer on the agent
	// (replacing existing ones), waiting up to 1000 ms for their statuses: true when all were
	// created; the others keep no writer.
	bool init(XrceClientSession &session, uint8_t reliable_out, XrceObjectId participant, const char *client_namespace);

	// Writes every entry whose descriptor has new data (revents of the last poll) into the
	// best-effort stream, flushing a full stream once; flushes when anything was written.
	void update(XrceClientSession &session, uint8_t best_effort_out, int64_t offset_us);

	// When entry i has new data: encodes it into buf (at least topic_size bytes) and returns
	// the byte count; 0 without new data; a negative errno when it cannot be encoded.
	int encode_update(size_t i, uint8_t *buf, size_t len, int64_t offset_us);

	SendSubscription send_subscriptions[COUNT];
	kav_pollfd fds[COUNT]; // vIDI subscription handles (-1 when not subscribed), polled for input
	uint32_t num_payload_sent{0};

private:
	// Takes entry i's new data into the record: 1, 0 without new data, or a negative errno.
	int copy_update(size_t i);

	alignas(8) uint8_t _record[1024];
};

} // namespace uxrce_dds
