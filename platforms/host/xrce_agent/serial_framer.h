#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace xrce_agent
{

// The serial line's frames as the agent sees them:
//   0x7E, source, destination, length (uint16 LE), payload, CRC-16/ARC of the payload (LE)
// with every byte after the flag that is 0x7E or 0x7D sent as 0x7D, byte ^ 0x20. The agent is
// address 0, its client address 1.
class SerialFramer
{
public:
	static constexpr uint8_t AGENT_ADDRESS = 0;
	static constexpr uint8_t CLIENT_ADDRESS = 1;
	static constexpr size_t MAX_PAYLOAD = 4096;

	static uint16_t crc16(const uint8_t *data, size_t len);

	// Appends the frame of payload to out.
	static void encode(const uint8_t *payload, size_t len, std::vector<uint8_t> &out);

	// Takes the next byte of the stream; true when it completed a frame from the client to the
	// agent, then in payload(). Bad CRCs, other addresses, over-long frames and frames cut by a
	// new flag are dropped and counted.
	bool push(uint8_t byte);

	const std::vector<uint8_t> &payload() const { return _payload; }
	uint32_t dropped() const { return _dropped; }

private:
	enum class State : uint8_t { Idle, Source, Destination, LengthLow, LengthHigh, Payload, CrcLow, CrcHigh };

	bool take(uint8_t byte);
	void drop();

	State _state{State::Idle};
	bool _escaped{false};
	uint8_t _source{0};
	uint8_t _destination{0};
	size_t _length{0};
	uint16_t _crc{0};
	uint32_t _dropped{0};
	std::vector<uint8_t> _payload;
};

} // namespace xrce_agent
