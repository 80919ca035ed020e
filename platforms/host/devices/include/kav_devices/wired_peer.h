#pragma once
// A serial peer on a wire: its baud rate, whether it shares the port's transmit pin (single wire)
// and whether its levels are inverted. It hears the port and is heard by it only when the port is set
// up for that wiring; at another baud rate or framing each byte arrives as a framing error (0x00).

#include <kav_devices/scheduled_peer.h>

namespace kav::devices
{

struct SerialWiring {
	uint32_t baud;
	bool single_wire;
	bool inverted;
};

class WiredPeer : public ScheduledPeer
{
public:
	WiredPeer(const char *path, const SerialWiring &wiring, uint64_t first_us);

	void on_tx(const uint8_t *data, size_t len) override;

protected:
	// Bytes heard from the port (big lock held).
	virtual void on_heard_locked(const uint8_t *data, size_t len);
	// Puts bytes on the port's receive line as the wiring carries them; false when not heard.
	bool send_locked(const uint8_t *data, size_t len);

private:
	enum class Heard { No, Garbled, Yes };
	Heard heard_locked(bool to_port) const;

	SerialWiring _wiring;
};

} // namespace kav::devices
