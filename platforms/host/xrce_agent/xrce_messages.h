#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace xrce_agent
{

enum class SubmessageId : uint8_t {
	CreateClient = 0,
	Create = 1,
	GetInfo = 2,
	Delete = 3,
	StatusAgent = 4,
	Status = 5,
	Info = 6,
	WriteData = 7,
	ReadData = 8,
	Data = 9,
	AckNack = 10,
	Heartbeat = 11,
	Reset = 12,
	Fragment = 13,
	Timestamp = 14,
	TimestampReply = 15,
};

enum class ObjectKind : uint8_t {
	Participant = 0x1,
	Topic = 0x2,
	Publisher = 0x3,
	Subscriber = 0x4,
	DataWriter = 0x5,
	DataReader = 0x6,
	Requester = 0x7,
	Replier = 0x8,
	Agent = 0xD,
	Client = 0xE,
};

inline ObjectKind kind_of(uint16_t object_id) { return ObjectKind(object_id & 0x0F); }

static constexpr uint16_t AGENT_OBJECT_ID = 0xFFFD;
static constexpr uint16_t CLIENT_OBJECT_ID = 0xFFFE;

static constexpr uint8_t SESSION_ID_WITHOUT_KEY = 0x80;
static constexpr uint8_t STREAM_NONE = 0x00;
static constexpr uint8_t STREAM_BEST_EFFORT = 0x01;
static constexpr uint8_t STREAM_RELIABLE = 0x80;

static constexpr uint8_t FLAG_LITTLE_ENDIAN = 0x01;
static constexpr uint8_t FLAG_REUSE = 0x02;
static constexpr uint8_t FLAG_REPLACE = 0x04;
static constexpr uint8_t FLAG_FORMAT_MASK = 0x0E;

// Result status codes.
static constexpr uint8_t STATUS_OK = 0x00;
static constexpr uint8_t STATUS_OK_MATCHED = 0x01;
static constexpr uint8_t STATUS_ERR_DDS_ERROR = 0x80;
static constexpr uint8_t STATUS_ERR_MISMATCH = 0x81;
static constexpr uint8_t STATUS_ERR_ALREADY_EXISTS = 0x82;
static constexpr uint8_t STATUS_ERR_DENIED = 0x83;
static constexpr uint8_t STATUS_ERR_UNKNOWN_REFERENCE = 0x84;
static constexpr uint8_t STATUS_ERR_INVALID_DATA = 0x85;
static constexpr uint8_t STATUS_ERR_INCOMPATIBLE = 0x86;
static constexpr uint8_t STATUS_ERR_RESOURCES = 0x87;

// Representation formats of CREATE.
static constexpr uint8_t FORMAT_BY_REFERENCE = 1;
static constexpr uint8_t FORMAT_AS_XML = 2;
static constexpr uint8_t FORMAT_IN_BINARY = 3;

// DataWriter / DataReader QoS flags.
static constexpr uint8_t QOS_RELIABLE = 0x01;
static constexpr uint8_t QOS_TRANSIENT_LOCAL = 0x02;
static constexpr uint8_t QOS_KEEP_ALL = 0x04;

static constexpr size_t HEADER_SIZE_WITHOUT_KEY = 4;
static constexpr size_t HEADER_SIZE_WITH_KEY = 8;
static constexpr size_t SUBMESSAGE_HEADER_SIZE = 4;
static constexpr size_t SAMPLE_IDENTITY_SIZE = 24;

inline bool seq_newer(uint16_t a, uint16_t b) { return a != b && uint16_t(a - b) < 0x8000; }

struct MessageHeader {
	uint8_t session_id;
	uint8_t stream_id;
	uint16_t sequence_nr;
	uint8_t client_key[4];
};

struct Submessage {
	SubmessageId id;
	uint8_t flags;
	const uint8_t *payload;
	size_t length;
};

// Splits a message into its header and submessages (each on a 4-byte boundary); false when the
// message is cut or a submessage runs past its end.
bool parse_message(const uint8_t *msg, size_t len, MessageHeader *header, std::vector<Submessage> *subs);

struct QosRequest {
	bool present;
	uint8_t flags;
	bool depth_present;
	uint16_t depth;
};

struct CreateClientRequest {
	uint8_t version_major;
	uint8_t client_key[4];
	uint8_t session_id;
	uint16_t mtu;
};

struct CreateRequest {
	uint16_t request_id;
	uint16_t object_id;
	ObjectKind kind;
	uint8_t format;
	uint16_t parent_id;     // participant, publisher or subscriber
	int16_t domain_id;      // participant
	std::string text;       // participant: profile name or XML
	std::string name;       // topic, writer, reader: topic name; replier: service name
	std::string type_name;  // topic; replier: request type
	std::string reply_type; // replier
	bool request_topic_present;
	std::string request_topic;
	bool reply_topic_present;
	std::string reply_topic;
	QosRequest qos;
	std::vector<uint8_t> representation; // the variant's bytes, to compare on reuse
};

struct ObjectRequest {
	uint16_t request_id;
	uint16_t object_id;
};

struct ReadDataRequest {
	uint16_t request_id;
	uint16_t object_id;
	uint8_t input_stream_id;
	uint8_t data_format;
	uint16_t max_samples;
};

struct WriteDataRequest {
	uint16_t request_id;
	uint16_t object_id;
	const uint8_t *data;
	size_t length;
};

struct GetInfoRequest {
	uint16_t request_id;
	uint16_t object_id;
	uint32_t info_mask;
};

struct Time {
	int32_t seconds;
	uint32_t nanoseconds;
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

// Decoders of the client's submessages: 0, or -EINVAL when short or malformed.
int decode_create_client(const Submessage &sub, CreateClientRequest *out);
int decode_create(const Submessage &sub, CreateRequest *out);
int decode_object_request(const Submessage &sub, ObjectRequest *out);
int decode_read_data(const Submessage &sub, ReadDataRequest *out);
int decode_write_data(const Submessage &sub, WriteDataRequest *out);
int decode_get_info(const Submessage &sub, GetInfoRequest *out);
int decode_timestamp(const Submessage &sub, Time *out);
int decode_acknack(const Submessage &sub, AckNack *out);
int decode_heartbeat(const Submessage &sub, Heartbeat *out);

// Encoders of the agent's submessage payloads.
std::vector<uint8_t> encode_status_agent(uint8_t status);
std::vector<uint8_t> encode_status(uint16_t request_id, uint16_t object_id, uint8_t status);
std::vector<uint8_t> encode_info(uint16_t request_id, uint16_t object_id);
std::vector<uint8_t> encode_timestamp_reply(const Time &transmit, const Time &receive, const Time &originate);
std::vector<uint8_t> encode_acknack(const AckNack &a);
std::vector<uint8_t> encode_heartbeat(const Heartbeat &h);
std::vector<uint8_t> encode_data(uint16_t request_id, uint16_t object_id, const uint8_t *identity,
				 const uint8_t *sample, size_t len);

// Message assembly: a header, then submessages each on a 4-byte boundary.
void begin_message(std::vector<uint8_t> &out, uint8_t session_id, uint8_t stream_id, uint16_t seq,
		   const uint8_t client_key[4]);
void add_submessage(std::vector<uint8_t> &out, SubmessageId id, uint8_t flags, const std::vector<uint8_t> &payload);
size_t submessage_space(size_t message_size, size_t payload_size);

} // namespace xrce_agent
