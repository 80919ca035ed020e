#pragma once
// A simulated Sagetech MXS transponder with its COM0 on a serial port at 57600 baud (installed baud
// codes take effect at a power cycle, which it never has). Every whole host message is acknowledged
// with the failure flags and the operating mode of the last operating message; a data request for
// the installation or the flight id is answered with what was installed (or its factory settings).
// Once a target request asks for state vector reports on COM0 (or the source port), each aircraft
// of the world's traffic is reported every second by a state vector report (position, geometric and
// barometric altitude, velocity, vertical rate) and every fifth second also by a mode status report
// with its callsign, at most the requested number of aircraft. Its own aircraft is not reported.
// Nothing is heard at another rate.

#include <kav_devices/scheduled_peer.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kav::devices
{

class SimSagetechMxs : public ScheduledPeer
{
public:
	static constexpr uint32_t kBaudrate = 57600;
	static constexpr uint64_t kReportIntervalUs = 1000000;

	explicit SimSagetechMxs(const char *path);
	~SimSagetechMxs() override;

	void on_tx(const uint8_t *data, size_t len) override;

	// What the host sent, for tests (big lock held).
	struct Received {
		uint32_t messages[256] {};    // whole messages by type
		uint32_t checksum_errors{0};
		std::vector<uint8_t> last[256];   // the last whole frame of each type
	};
	const Received &host_messages() const { return _rx; }
	uint8_t op_mode() const { return _op_mode; }
	// The failure flags of the next acknowledgements (bit 0 transponder, bit 1 system).
	void set_failures(uint8_t flags) { _failures = flags; }
	// Answers to nothing from now on (a transponder that never replies).
	void set_silent(bool silent) { _silent = silent; }

	// The frames of the world's traffic now (exposed for the tests of the report layouts).
	std::vector<uint8_t> reports_locked(bool with_mode_status);

private:
	void on_time_locked() override;
	bool heard_locked() const;
	void handle_frame(const std::vector<uint8_t> &f);
	void reply(uint8_t type, const std::vector<uint8_t> &payload);

	bool _silent{false};
	std::vector<uint8_t> _pending;   // bytes of an incomplete host frame
	Received _rx;
	uint8_t _op_mode{0};
	uint8_t _failures{0};
	uint8_t _reply_id{0};
	uint32_t _report_count{0};
	std::vector<uint8_t> _installation;   // payload of the installed configuration
	std::vector<uint8_t> _flight_id;
};

} // namespace kav::devices
