#pragma once

#include <cstddef>
#include <cstdint>

#include "AuxGlobalPositionDemux.h"
#include "XrceClientSession.h"

#include <dds_codecs/dds_topic_tables.h>
#include <vidi/vIDI.h>

namespace uxrce_dds
{

// The reader table: decodes what the agent delivers and publishes it on vIDI, each topic
// advertised on first use; auxiliary global positions go to one instance per source.
class RcvTopicsPubs
{
public:
	static constexpr size_t COUNT = dds_cdr::RECEIVE_TOPICS_COUNT;

	RcvTopicsPubs() = default;
	~RcvTopicsPubs();

	RcvTopicsPubs(const RcvTopicsPubs &) = delete;
	RcvTopicsPubs &operator=(const RcvTopicsPubs &) = delete;

	// Creates each reader's topic, subscriber and data reader on the agent (replacing existing
	// ones) and requests its data on the best-effort input stream; registers the topic
	// callback. A reader that fails is logged and left out. True.
	bool init(XrceClientSession &session, uint8_t reliable_out, uint8_t best_effort_in, XrceObjectId participant,
		  const char *client_namespace);

	// A payload for the reader with the given object id: 0 when published, -ENOENT for an id
	// without a reader, -ENOSPC for a payload shorter than its message, -EBUSY for a fifth
	// auxiliary position source, -EIO when publishing fails. Dropped payloads are counted.
	int on_data(uint16_t reader_object_id, const uint8_t *payload, size_t len, int64_t offset_us, uint64_t now);

	uint32_t num_payload_received{0};
	uint32_t num_dropped{0};

private:
	static void on_topic_update(XrceClientSession &session, XrceObjectId reader, uint16_t request_id, uint8_t stream_id,
				    const uint8_t *data, size_t len, void *ctx);
	int publish(size_t index, const void *record);

	orb_advert_t _pubs[COUNT] {};
	orb_advert_t _aux_global_position_pubs[AuxGlobalPositionDemux::MAX_SOURCES] {};
	AuxGlobalPositionDemux _aux_global_position_demux;
	alignas(8) uint8_t _record[1024];
};

} // namespace uxrce_dds
