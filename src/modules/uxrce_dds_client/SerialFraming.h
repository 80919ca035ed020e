#pragma once

#include <cstddef>
#include <cstdint>

namespace uxrce_dds
{

// The serial line's framing of XRCE messages:
//   0x7E, source address, destination address, length (uint16 LE), payload, CRC-16 (LE)
// where every byte after the flag that equals 0x7E or 0x7D is sent as 0x7D, byte ^ 0x20,
// and the CRC (CRC-16/ARC: reflected polynomial 0x8005, initial value 0) covers the payload.
class SerialFraming
{
public:
	static constexpr uint8_t FLAG = 0x7E;
	static constexpr uint8_t ESCAPE = 0x7D;
	static constexpr uint8_t ESCAPE_XOR = 0x20;
	static constexpr size_t MAX_PAYLOAD = 2048;

	SerialFraming(uint8_t local_address, uint8_t remote_address) : _local(local_address), _remote(remote_address) {}

	static uint16_t crc16(const uint8_t *data, size_t len, uint16_t crc = 0);

	// Frames payload into out; the frame's length, or -ENOSPC when it does not fit (or
	// the payload is longer than MAX_PAYLOAD).
	int encode(const uint8_t *payload, size_t len, uint8_t *out, size_t out_size) const;

	// Takes the next received byte; true when it completed a frame for this end, whose
	// payload is then payload() / payload_length(). Bad CRCs, frames for other addresses,
	// over-long frames and frames cut short by a new flag are dropped and counted.
	bool push(uint8_t byte);

	const uint8_t *payload() const { return _buffer; }
	size_t payload_length() const { return _length; }
	uint32_t dropped() const { return _dropped; }

private:
	enum class State : uint8_t { Idle, Source, Destination, LengthLow, LengthHigh, Payload, CrcLow, CrcHigh };

	bool take(uint8_t byte);
	void drop();

	const uint8_t _local;
	const uint8_t _remote;

	State _state{State::Idle};
	bool _escaped{false};
	uint8_t _source{0};
	uint8_t _destination{0};
	size_t _length{0};
	size_t _received{0};
	uint16_t _crc{0};
	uint32_t _dropped{0};
	uint8_t _buffer[MAX_PAYLOAD];
};

} // namespace uxrce_dds
