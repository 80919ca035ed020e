#pragma once
// A simulated u-blox GNSS receiver on a serial port. It answers the configuration a driver sends as a
// receiver of its generation does (M8: the per-message CFG messages; M9: CFG-VALSET key by key),
// changes its baud rate when told, answers the MON-VER poll, and then sends NAV-PVT, NAV-DOP and
// NAV-SAT at the configured measurement rate. RTCM 3 corrections sent to it are checked and
// acknowledged with RXM-RTCM when that message is on. Until its UART1 NMEA output is switched off
// (CFG-VALSET CFG-UART1OUTPROT-NMEA or CFG-PRT) it sends NMEA sentences every measurement, as a
// receiver fresh from the factory does.
//
// Position, velocity and time come from the world's truth with an error model: white noise, a slow
// smooth wander per axis (GnssWander), the accuracy figures that go with them, a time to first
// fix, and the scenario's GNSS loss. Bytes sent or received at a baud rate other than the receiver's
// come out garbled, as on a real line.

#include <kav_chip/serial_model.h>
#include <kav_devices/gnss_wander.h>
#include <kav_host/lockstep.h>
#include <world/world.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace kav::devices
{

class SimUblox : public kav::chip::SerialPeer
{
public:
	// M8: per-message configuration; M9, M10 and the ZED-F9P (which also sends NAV-RELPOSNED as the
	// rover of a moving base, its antenna kBaselineM ahead of the base along the body x axis): CFG-VALSET.
	enum class Generation { M8, M9, M10, F9P };
	static constexpr double kBaselineM = 0.5;

	enum class Fault {
		None,
		NoFix,      // tracks no satellites
		Silent,     // sends nothing
		Garbage,    // sends random bytes instead of frames
	};

	static constexpr uint32_t kDefaultBaud = 38400;
	// Start of the receiver's time (UTC, s since the Unix epoch): 2026-06-01 12:00:00.
	static constexpr int64_t kUtcStart = 1780315200;
	static constexpr double kGeoidSeparationM = 47.4;   // ellipsoid above mean sea level at the start place
	static constexpr uint64_t kTimeToFixUs = 2500000;   // a warm start
	// Corrections count while the last frame is at most this old; an F9P's carrier solution is fixed
	// after they have come for kRtkFixUs (float before).
	static constexpr uint64_t kCorrectionAgeUs = 5000000;
	static constexpr uint64_t kRtkFixUs = 10000000;
	// The error model (also the other simulated receivers'): a receiver at rest reports a smooth position,
	// a few centimetres of epoch-to-epoch noise on a slow wander of about a metre that changes over
	// minutes (a few mm/s), as a real receiver's under open sky.
	static constexpr double kNoiseH = 0.02;       // m, white, per axis
	static constexpr double kVelNoise = 0.05;     // m/s
	static constexpr double kDriftH = 0.8;        // m, wander per horizontal axis
	static constexpr double kVertical = 1.5;      // vertical errors to horizontal ones
	static constexpr double kDriftTauS = 300.0;   // s

	explicit SimUblox(const char *port, Generation generation = Generation::M9);
	~SimUblox() override;

	void on_tx(const uint8_t *data, size_t len) override;
	// Power on: the measurements (and the factory NMEA output) start. Takes the big lock.
	void power_on();

	// Test hooks; call with the big lock held.
	void set_fault(Fault fault) { _fault = fault; }
	// A jump of the reported position (m north, east) from now on.
	void set_position_offset(double north_m, double east_m)
	{
		_jump_n = north_m;
		_jump_e = east_m;
	}
	// A reboot with its stored configuration gone, coming up at the given baud rate.
	void reboot(uint32_t baudrate);
	// The measurement period as a stored configuration would set it (a 5 Hz NMEA receiver: 200 ms).
	void set_meas_period_ms(uint16_t ms) { _meas_ms = ms; }
	// Noise off: the reported position is the truth (for tests of the decoding chain).
	void set_ideal(bool ideal) { _ideal = ideal; }

	uint32_t baudrate() const { return _baud; }
	uint16_t meas_period_ms() const { return _meas_ms; }
	bool nav_pvt_enabled() const { return _pvt_rate > 0; }
	// Every key-value pair the receiver accepted, in order.
	const std::vector<std::pair<uint32_t, uint32_t>> &valset_log() const { return _valset_log; }
	unsigned bad_frames() const { return _bad_frames; }
	// Message numbers of the RTCM 3 frames received with a correct CRC, in order.
	const std::vector<uint16_t> &rtcm_log() const { return _rtcm_log; }

	// The error-free values of the last epoch sent.
	struct Epoch {
		uint64_t time_us;
		double latitude_deg, longitude_deg, altitude_msl_m;
		double vel_n, vel_e, vel_d;
		bool fix;
	};
	const Epoch &last_epoch() const { return _last; }

	// Frames the receiver would send, for tests without a port.
	static std::vector<uint8_t> frame(uint8_t cls, uint8_t id, const uint8_t *payload, size_t len);

private:
	static void on_epoch(void *arg);
	static void on_drain(void *arg);
	void epoch_locked();
	void handle_frame(uint8_t cls, uint8_t id, const uint8_t *payload, size_t len);
	// An RTCM 3 frame at the start of the receive buffer: false while it is incomplete.
	bool take_rtcm_frame();
	static uint32_t crc24q(const uint8_t *data, size_t len);
	void handle_valset(const uint8_t *payload, size_t len);
	void handle_cfg_msg(const uint8_t *payload, size_t len);
	void send(uint8_t cls, uint8_t id, const uint8_t *payload, size_t len);
	// Bytes on the line, garbled when the port runs at another baud rate.
	void send_bytes(std::vector<uint8_t> bytes);
	struct NmeaEpoch {
		bool fix;
		double latitude_deg, longitude_deg, altitude_msl_m, vel_n, vel_e, h_acc;
		int64_t sod;      // second of the UTC day
		int32_t nano;
		int year;
		unsigned month, day;
	};
	void send_nmea(const NmeaEpoch &epoch);
	void send_relposned(bool fix, uint32_t itow, const kav::world::Truth &truth);
	void ack(uint8_t cls, uint8_t id, bool ok);
	void schedule_locked();
	void defaults();

	std::string _port;
	Generation _generation;
	uint32_t _baud{kDefaultBaud};
	uint16_t _meas_ms{1000};
	uint8_t _pvt_rate{0};
	uint8_t _dop_rate{0};
	uint8_t _sat_rate{0};
	uint8_t _rtcm_rate{0};
	uint8_t _relposned_rate{0};
	uint8_t _hpposllh_rate{0};
	// corrections: time of the last RTCM frame and since when they have come without a gap
	uint64_t _last_rtcm_us{0};
	uint64_t _corrections_since_us{0};
	bool _nmea_out{true};   // UART1 NMEA output, on until configured off
	unsigned _epoch_count{0};
	uint64_t _power_on_us{0};
	Fault _fault{Fault::None};
	bool _ideal{false};
	double _jump_n{0}, _jump_e{0};

	// frame parser
	std::vector<uint8_t> _rx;
	unsigned _bad_frames{0};

	// error model
	std::mt19937_64 _random{1};
	GnssWander _drift[3] {{kDriftH, kDriftTauS}, {kDriftH, kDriftTauS}, {kDriftH * kVertical, kDriftTauS}};
	uint64_t _last_drift_us{0};

	std::vector<std::pair<uint32_t, uint32_t>> _valset_log;
	std::vector<uint16_t> _rtcm_log;
	Epoch _last{};
	kav::host::ClockEvent _event;
	bool _scheduled{false};
	// bytes on their way out at the line rate
	std::deque<uint8_t> _out;
	kav::host::ClockEvent _drain_event;
	bool _draining{false};
};

} // namespace kav::devices
