#pragma once
// MAVLink 1 and 2 framing of one channel: the byte-wise frame parser with its status counters, the
// per-channel sequence numbers, frame encoding with MAVLink 2 payload truncation, and signing.

#include <mavlink_messages.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace mav
{

constexpr uint8_t MAGIC_V1 = 0xFE;
constexpr uint8_t MAGIC_V2 = 0xFD;
constexpr unsigned MAX_PAYLOAD_LEN = 255;
constexpr unsigned HEADER_LEN_V1 = 6;
constexpr unsigned HEADER_LEN_V2 = 10;
constexpr unsigned CHECKSUM_LEN = 2;
constexpr unsigned SIGNATURE_LEN = 13;
constexpr unsigned MAX_FRAME_LEN = HEADER_LEN_V2 + MAX_PAYLOAD_LEN + CHECKSUM_LEN + SIGNATURE_LEN;   // 280
constexpr uint8_t INCOMPAT_FLAG_SIGNED = 0x01;

// Channel flags.
constexpr uint8_t STATUS_FLAG_IN_MAVLINK1 = 0x01;    // the last frame received was MAVLink 1
constexpr uint8_t STATUS_FLAG_OUT_MAVLINK1 = 0x02;   // frames are sent as MAVLink 1
constexpr uint8_t STATUS_FLAG_IN_SIGNED = 0x04;      // the last frame received was signed
constexpr uint8_t STATUS_FLAG_IN_BADSIG = 0x08;

// Results of parse().
enum class Framing : uint8_t { Incomplete = 0, Ok = 1, BadCrc = 2, BadSignature = 3 };

// One frame, received or to be resent.
struct message_s {
	uint8_t magic;
	uint8_t len;
	uint8_t incompat_flags;
	uint8_t compat_flags;
	uint8_t seq;
	uint8_t sysid;
	uint8_t compid;
	uint32_t msgid;
	uint16_t checksum;
	uint8_t payload[MAX_PAYLOAD_LEN];
	uint8_t signature[SIGNATURE_LEN];   // link id, 48-bit time stamp, 6 signature bytes
};

struct channel_status_s;

// Asked for every unsigned frame while signing is on; true lets it through.
typedef bool (*accept_unsigned_t)(const channel_status_s *status, uint32_t msgid);

constexpr uint8_t SIGNING_FLAG_SIGN_OUTGOING = 0x01;

struct signing_s {
	uint8_t flags;
	uint8_t link_id;
	uint64_t timestamp;            // 10 us units since 1 January 2015, 48 bits on the wire
	uint8_t secret_key[32];
	accept_unsigned_t accept_unsigned_callback;
};

constexpr unsigned MAX_SIGNING_STREAMS = 16;

// Last time stamp seen per (link id, system, component): the replay check.
struct signing_streams_s {
	uint16_t num_signing_streams;
	struct {
		uint8_t link_id;
		uint8_t sysid;
		uint8_t compid;
		uint64_t timestamp;
	} stream[MAX_SIGNING_STREAMS];
};

struct channel_status_s {
	uint8_t parse_state;
	uint8_t packet_idx;
	uint8_t current_rx_seq;
	uint8_t current_tx_seq;
	uint16_t packet_rx_success_count;
	uint16_t packet_rx_drop_count;
	uint8_t buffer_overrun;
	uint8_t parse_error;
	uint8_t flags;
	signing_s *signing;                 // null: frames are neither signed nor verified
	signing_streams_s *signing_streams;
};

// The table row of a message id, or null.
const message_info_s *message_info(uint32_t msgid);

// The 6-byte signature of a frame (header from the magic byte, payload, checksum, link id, time stamp).
void frame_signature(const uint8_t key[32], const uint8_t *frame, size_t len_without_signature,
		     const uint8_t link_and_time[7], uint8_t out[6]);

class Channel
{
public:
	Channel() { memset(&_status, 0, sizeof(_status)); memset(&_rx, 0, sizeof(_rx)); }

	channel_status_s &status() { return _status; }
	const channel_status_s &status() const { return _status; }

	// Feeds one byte; a complete good frame is copied into out with Framing::Ok.
	Framing parse(uint8_t c, message_s &out);

	// Builds one frame of msgid from a payload of len bytes (MAVLink 2 trailing zeros cut, MAVLink 1
	// for ids below 256 when the channel sends MAVLink 1, signed when signing says so). Returns the
	// frame length, or 0 when the message cannot be sent on this channel.
	size_t encode(uint8_t sysid, uint8_t compid, uint32_t msgid, const void *payload, size_t len,
		      uint8_t out[MAX_FRAME_LEN]);

	template<typename T>
	size_t encode(uint8_t sysid, uint8_t compid, const T &msg, uint8_t out[MAX_FRAME_LEN])
	{
		return encode(sysid, compid, T::MSG_ID, &msg, sizeof(T), out);
	}

	// Writes a received frame again as it came (header, payload, checksum and signature).
	static size_t serialize(const message_s &msg, uint8_t out[MAX_FRAME_LEN]);

private:
	bool check_signature(const message_s &msg);
	void reset_parser() { _status.parse_state = 0; _status.packet_idx = 0; }

	channel_status_s _status;
	message_s _rx;
	uint16_t _crc{0};
	uint8_t _header_idx{0};
	uint8_t _frame_head[HEADER_LEN_V2];
	uint8_t _sig_idx{0};
};

// Decodes a payload of len bytes into a wire structure, zero-filling what a truncated frame left out.
template<typename T>
inline void decode(const message_s &msg, T &out)
{
	const size_t n = msg.len < sizeof(T) ? msg.len : sizeof(T);
	memcpy(&out, msg.payload, n);
	memset(reinterpret_cast<uint8_t *>(&out) + n, 0, sizeof(T) - n);
}

} // namespace mav
