#pragma once
// The common part of the simulated RC transmitters on a serial port: a frame event of the virtual
// clock, the pilot's input (scenario or keyboard, see pilot_input.h), the check that the receiver's
// port is set up so that it hears the transmitter, and the bytes the driver sends back.

#include <kav_devices/periodic_serial_peer.h>
#include <kav_devices/pilot_input.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kav::devices
{

// Sixteen 11-bit values packed least-significant bit first into 22 bytes (CRSF and S.BUS).
void pack_channels_11bit(const uint16_t values[16], uint8_t out[22]);

class RcTransmitter : public PeriodicSerialPeer
{
public:
	RcTransmitter(const char *path, uint64_t frame_interval_us);
	~RcTransmitter() override;

	// Takes the keyboard source's datagrams on 127.0.0.1:port; 0 or a negative errno.
	int listen_keyboard(uint16_t port);

	void on_tx(const uint8_t *data, size_t len) override;
	std::vector<uint8_t> received() const;

protected:
	// The bytes of one frame period for this input (big lock held).
	virtual std::vector<uint8_t> frames_locked(const PilotInput &in) = 0;
	// Whether a receiver with these line settings hears the transmitter.
	virtual bool heard(const kav::chip::SerialLine &line) const = 0;

private:
	void period_locked() override;

	std::vector<uint8_t> _received;
	PilotSource _pilot;
};

} // namespace kav::devices
