#pragma once

#include <cstddef>
#include <cstdint>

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

	// When entry i has new data: encodes it into buf (at least topic_size bytes) and returns
	// the byte count; 0 without new data; a negative errno when it cannot be encoded.
	int encode_update(size_t i, uint8_t *buf, size_t len, int64_t offset_us);

	SendSubscription send_subscriptions[COUNT];
	kav_pollfd fds[COUNT]; // vIDI subscription handles (-1 when not subscribed), polled for input
	uint32_t num_payload_sent{0};

private:
	alignas(8) uint8_t _record[1024];
};

} // namespace uxrce_dds
