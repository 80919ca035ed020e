#pragma once

#include <cstddef>
#include <cstdint>

#include "dds_entities.h"

namespace uxrce_dds
{

// An XRCE object: its number and kind; on the wire (number << 4) | kind, high byte first.
struct XrceObjectId {
	uint16_t id;
	ObjectKind kind;

	uint16_t raw() const { return uint16_t((id << 4) | uint8_t(kind)); }
};

inline XrceObjectId xrce_object_id(uint16_t id, ObjectKind kind) { return XrceObjectId{id, kind}; }

static constexpr uint16_t OBJECT_ID_AGENT = 0xFFFD;
static constexpr uint16_t OBJECT_ID_CLIENT = 0xFFFE;
static constexpr uint8_t SUBMESSAGE_FLAG_LITTLE_ENDIAN = 0x01;
static constexpr uint8_t CREATE_FLAG_REPLACE = 0x04;
static constexpr uint16_t MAX_SAMPLES_UNLIMITED = 0xFFFF;
static constexpr size_t BASE_OBJECT_REQUEST_SIZE = 4;
static constexpr size_t SAMPLE_IDENTITY_SIZE = 24;

// The writer GUID and sequence number of a DDS request, as the agent delivers it with the request.
struct SampleIdentity {
	uint8_t bytes[SAMPLE_IDENTITY_SIZE];
};

// BaseObjectReply of STATUS and INFO.
struct ObjectReply {
	uint16_t request_id;
	uint16_t object_id; // raw
	uint8_t status;
};

struct AckNack {
	uint16_t first_unacked;
	uint16_t nack_bitmap;
	uint8_t stream_id;
};

struct Heartbeat {
	uint16_t first_unacked;
	uint16_t last_unacked;
	uint8_t stream_id;
};

// Payloads of the client's submessages (alignment counted from the payload start). Each
// returns the payload length, or -ENOSPC when it does not fit into out.
int encode_base_request(uint8_t *out, size_t size, uint16_t request_id, uint16_t raw_object_id);
int encode_create_participant(uint8_t *out, size_t size, uint16_t request_id, XrceObjectId id, bool by_reference,
			      const char *text, int16_t domain_id);
int encode_create_topic(uint8_t *out, size_t size, uint16_t request_id, XrceObjectId id, XrceObjectId participant,
			const char *topic_name, const char *type_name);
// publisher or subscriber (no name, no QoS)
int encode_create_group(uint8_t *out, size_t size, uint16_t request_id, XrceObjectId id, XrceObjectId participant);
// data writer or data reader
int encode_create_endpoint(uint8_t *out, size_t size, uint16_t request_id, XrceObjectId id, XrceObjectId parent,
			   const char *topic_name, const Qos &qos);
int encode_create_replier(uint8_t *out, size_t size, uint16_t request_id, XrceObjectId id, XrceObjectId participant,
			  const char *service_name, const char *request_type, const char *reply_type,
			  const char *request_topic, const char *reply_topic);
int encode_read_data(uint8_t *out, size_t size, uint16_t request_id, XrceObjectId id, uint8_t input_stream_id,
		     uint16_t max_samples);
int encode_get_info(uint8_t *out, size_t size, uint16_t request_id);
int encode_acknack(uint8_t *out, size_t size, const AckNack &a);
int encode_heartbeat(uint8_t *out, size_t size, const Heartbeat &h);

// Received payloads: 0, or -EINVAL when too short.
int decode_object_reply(const uint8_t *p, size_t len, ObjectReply &reply);
int decode_acknack(const uint8_t *p, size_t len, AckNack &a);
int decode_heartbeat(const uint8_t *p, size_t len, Heartbeat &h);

} // namespace uxrce_dds
