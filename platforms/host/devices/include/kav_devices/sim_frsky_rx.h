#pragma once
// A simulated FrSky telemetry receiver. S.Port (57600 baud; wired two-wire, on the single transmit
// pin, or on the single pin with inverted levels) polls the 28 physical sensor ids in turn, one
// every 12 ms: 0x7E and the id. D-type (9600 baud, two-wire) sends its link frame every 100 ms:
// 0x7E, 0xFE, A1, A2, link quality, five bytes of 0, 0x7E. Whatever the port sends back is recorded.

#include <kav_devices/wired_peer.h>

namespace kav::devices
{

class SimFrskyRx : public WiredPeer
{
public:
	enum class Variant { Sport, SportSingleWire, SportSingleWireInverted, Dtype };

	static constexpr uint64_t kPollIntervalUs = 12000;
	static constexpr uint64_t kLinkFrameIntervalUs = 100000;
	static constexpr uint8_t kAd1 = 0x21, kAd2 = 0x42, kLinkQuality = 0x64;

	SimFrskyRx(const char *path, Variant variant);

	// The physical sensor ids with their check bits, in polling order.
	static const uint8_t kSensorIds[28];

private:
	static SerialWiring wiring_of(Variant variant);
	void on_time_locked() override;

	Variant _variant;
	uint64_t _interval_us;
	size_t _next_id{0};
};

} // namespace kav::devices
