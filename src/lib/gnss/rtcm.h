#pragma once
// RTCM 3 framing: the CRC-24Q, a byte-at-a-time frame detector for a receiver's output, and a
// buffering frame extractor for correction data on its way to a receiver.

#include <stddef.h>
#include <stdint.h>

namespace gnss
{
constexpr uint8_t kRtcm3Preamble = 0xD3;
constexpr size_t kRtcm3MaxFrame = 1029;   // 1023 payload bytes + header and CRC

// Polynomial 0x1864CFB, initial 0, no reflection, no final XOR.
uint32_t rtcm3_crc24q(const uint8_t *data, size_t len);

struct Rtcm3ParserStats {
	uint32_t messages_parsed{0};
	uint32_t crc_errors{0};
	uint32_t bytes_discarded{0};
	uint32_t total_frame_bytes{0};
};

class Rtcm3Parser
{
public:
	// The number of bytes taken; what does not fit is refused.
	size_t addData(const uint8_t *data, size_t len);
	// The oldest complete frame with a correct CRC at the start of the buffer, or null.
	const uint8_t *getNextMessage(size_t *len);
	void consumeMessage(size_t len);

	size_t bufferedBytes() const { return _buffer_len; }
	const Rtcm3ParserStats &stats() const { return _stats; }

private:
	void discard(size_t n);

	uint8_t _buffer[2 * kRtcm3MaxFrame] {};
	size_t _buffer_len{0};
	Rtcm3ParserStats _stats{};
};
} // namespace gnss

// Picks RTCM frames out of a receiver's output stream, one byte at a time.
class RTCMParsing
{
public:
	RTCMParsing() = default;
	~RTCMParsing();
	RTCMParsing(const RTCMParsing &) = delete;
	RTCMParsing &operator=(const RTCMParsing &) = delete;

	void reset();
	// True when b completes a frame with a correct CRC: the frame is message()[0..messageLength()).
	bool addByte(uint8_t b);
	const uint8_t *message() const { return _buffer; }
	uint16_t messageLength() const { return _pos; }
	// A frame has started and is not complete yet.
	bool receiving() const { return _preamble_received; }

	static uint32_t crc24(const uint8_t *data, size_t len) { return gnss::rtcm3_crc24q(data, len); }

private:
	uint8_t *_buffer{nullptr};
	uint16_t _buffer_len{0};
	uint16_t _pos{0};
	uint16_t _message_length{0};
	bool _preamble_received{false};
};
