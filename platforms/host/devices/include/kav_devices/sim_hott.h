#pragma once
// Simulated HoTT peers on a single-wire line at 19200 baud. The receiver asks for a sensor by id
// (0x80 and the id) every 250 ms, in turn the GAM, the EAM, the GPS and the vario (which the vehicle
// does not answer), and records the replies. The GAM sensor answers the receiver's 0x80 0x8D with a
// 45-byte GAM message 4 ms after the request, a byte every 2 ms: the world's battery voltage and
// current, the air temperature (plus 20) and a set rpm.

#include <kav_devices/wired_peer.h>

#include <vector>

namespace kav::devices
{

constexpr SerialWiring kHottWiring{19200, true, false};

class SimHottRx : public WiredPeer
{
public:
	static constexpr uint64_t kRequestIntervalUs = 250000;
	static constexpr uint8_t kSensorIds[4] = {0x8D, 0x8E, 0x8A, 0x89};

	explicit SimHottRx(const char *path);

private:
	void on_time_locked() override;

	size_t _next{0};
};

class SimHottGam : public WiredPeer
{
public:
	static constexpr uint64_t kReplyDelayUs = 4000;
	static constexpr uint64_t kByteIntervalUs = 2000;

	explicit SimHottGam(const char *path);

	// Revolutions per minute it reports (big lock taken).
	void set_rpm(double rpm);
	// Cuts each reply after this many bytes (0: whole replies), to play a loose contact.
	void set_cut_after(size_t bytes);

	// The message for these values (checksum included).
	static std::vector<uint8_t> message(double voltage_v, double current_a, double temperature_c, double rpm);

private:
	void on_heard_locked(const uint8_t *data, size_t len) override;
	void on_time_locked() override;

	uint8_t _last{0};
	double _rpm{0.0};
	size_t _cut_after{0};
	std::vector<uint8_t> _reply;
	size_t _sent{0};
};

} // namespace kav::devices
