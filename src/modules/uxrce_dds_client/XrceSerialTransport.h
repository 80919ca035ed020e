#pragma once

#include <cstddef>
#include <cstdint>

#include "SerialFraming.h"
#include "XrceSession.h"

namespace uxrce_dds
{

// XRCE messages over a serial line: each message framed (client address 1, agent 0) and
// written whole; received bytes gathered into frames. The descriptors are the port's (one fd
// for both on a serial port).
class XrceSerialTransport
{
public:
	static constexpr uint8_t CLIENT_ADDRESS = 1;
	static constexpr uint8_t AGENT_ADDRESS = 0;

	XrceSerialTransport() : _framing(CLIENT_ADDRESS, AGENT_ADDRESS) {}

	void init(int read_fd, int write_fd);

	// Frames and writes a message: its length, or a negative errno.
	int send(const uint8_t *msg, size_t len);

	// Waits up to timeout_ms for a whole message: its length (message() holds it), 0 when
	// none completed in time, a negative errno when the port fails.
	int receive(int timeout_ms);

	const uint8_t *message() const { return _framing.payload(); }
	uint32_t dropped() const { return _framing.dropped(); }
	int read_fd() const { return _read_fd; }

private:
	bool take_buffered();

	SerialFraming _framing;
	int _read_fd{-1};
	int _write_fd{-1};
	uint8_t _rx[256];
	size_t _rx_len{0};
	size_t _rx_pos{0};
	uint8_t _tx[2 * XrceSession::MTU + 16]; // every byte escaped at worst
};

} // namespace uxrce_dds
