#pragma once
// A simulated Septentrio receiver on a serial port. It speaks only its own dialogue: ASCII commands
// answered with "$R: " and the command, then its prompt "COM1>"; "scs" changes its baud rate after
// the answer; "sso" with a list of SBF blocks and an interval starts the stream, "none" stops it;
// "erst" restarts it. What it hears at its baud rate is kept (received()); bytes at another baud rate
// than its own are lost (to it) or garbled (to the port).
//
// The stream: PVTGeodetic, VelCovGeodetic, DOP, AttEuler, AttCovEuler (single antenna: no attitude)
// and EndOfPVT every interval, ReceiverStatus, QualityInd, RFStatus and GALAuthStatus every second,
// from the world's truth with the u-blox model's error figures (SimUblox), its time to fix and the
// scenario's GNSS loss.

#include <kav_devices/gnss_error_model.h>
#include <kav_devices/scheduled_peer.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <random>
#include <string>
#include <vector>

namespace kav::devices
{

class SimSeptentrio : public ScheduledPeer
{
public:
	static constexpr uint32_t kDefaultBaud = 115200;
	static constexpr const char *kPortName = "COM1";

	explicit SimSeptentrio(const char *path);

	void on_tx(const uint8_t *data, size_t len) override;

	// Test hooks; call with the big lock held.
	uint32_t baudrate() const { return _baud; }
	// Every command line it answered, in order.
	const std::vector<std::string> &commands() const { return _commands; }
	// The first 64 KiB it put on the line (before any garbling).
	const std::vector<uint8_t> &sent() const { return _sent; }
	// Stops sending the block with this number (0: none).
	void drop_block(uint16_t id) { _dropped = id; }
	// Puts bytes on the line after what is already on its way (a moving base's RTCM output).
	void send_raw_locked(const std::vector<uint8_t> &bytes) { send_locked(bytes); }

	// An SBF block: header with its CRC-16 (XMODEM, over ID to the end), TOW, WNc and the body, padded
	// to a multiple of 4 bytes.
	static std::vector<uint8_t> block(uint16_t id, uint32_t tow_ms, uint16_t wnc, const std::vector<uint8_t> &body);

protected:
	void on_time_locked() override;

private:
	void handle_command_locked(const std::string &line);
	void send_locked(const std::vector<uint8_t> &bytes);
	void send_block_locked(uint16_t id, uint32_t tow_ms, uint16_t wnc, const std::vector<uint8_t> &body);
	void send_text_locked(const std::string &text);
	void epoch_locked(uint64_t now);

	uint32_t _baud{kDefaultBaud};
	uint32_t _next_baud{0};           // after the answer to "scs" has gone out
	uint64_t _interval_us{0};         // 0: no SBF stream
	uint64_t _next_epoch_us{0};
	uint64_t _power_on_us{0};
	unsigned _epoch_count{0};
	uint16_t _dropped{0};
	std::string _line;
	std::vector<std::string> _commands;
	std::deque<uint8_t> _out;
	std::vector<uint8_t> _sent;

	GnssErrorModel _errors;
};

} // namespace kav::devices
