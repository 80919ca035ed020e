#pragma once
// SBF framing: blocks of a Septentrio receiver's binary output, found in the byte stream and
// checked with their CRC.

#include <stddef.h>
#include <stdint.h>

namespace septentrio::sbf
{

enum class BlockID : uint16_t {
	Invalid = 0,
	DOP = 4001,
	PVTGeodetic = 4007,
	ReceiverStatus = 4014,
	QualityInd = 4082,
	RFStatus = 4092,
	GALAuthStatus = 4245,
	VelCovGeodetic = 5908,
	EndOfPVT = 5921,
	AttEuler = 5938,
	AttCovEuler = 5939,
};

constexpr uint8_t kSync1 = 0x24;   // '$'
constexpr uint8_t kSync2 = 0x40;   // '@'
constexpr size_t kHeaderSize = 8;  // sync, CRC, ID, Length
constexpr size_t kMinBlockSize = 14; // header, TOW and WNc
constexpr size_t kMaxBlockSize = 314;

// CRC-16-CCITT: polynomial 0x1021, initial value 0, not reflected (XMODEM).
uint16_t crc16(const uint8_t *data, size_t len);

struct DecoderStats {
	uint32_t blocks{0};        // complete blocks with a correct CRC
	uint32_t crc_errors{0};
	uint32_t bad_lengths{0};   // a Length outside the block sizes
	uint32_t discarded{0};     // bytes outside any block
};

class Decoder
{
public:
	enum class Result {
		NotStarted,   // the byte starts no block: the decoder is still searching
		Taken,        // part of a block still coming in
		Complete,     // a whole block with a correct CRC
		Rejected,     // a bad length or CRC: the decoder searches again
	};

	Result addByte(uint8_t b);
	void reset();
	bool receiving() const { return _state != State::Sync1; }

	// The last complete block (valid after Complete until the next byte).
	BlockID id() const { return BlockID(_id & 0x1FFF); }
	uint8_t revision() const { return uint8_t(_id >> 13); }
	uint32_t tow() const;        // ms of the week
	uint16_t wnc() const;        // week number
	const uint8_t *block() const { return _buffer; }
	size_t length() const { return _length; }
	const DecoderStats &stats() const { return _stats; }

private:
	enum class State { Sync1, Sync2, Receiving };

	State _state{State::Sync1};
	uint8_t _buffer[kMaxBlockSize] {};
	size_t _count{0};
	uint16_t _length{0};
	uint16_t _id{0};
	DecoderStats _stats{};
};

} // namespace septentrio::sbf
