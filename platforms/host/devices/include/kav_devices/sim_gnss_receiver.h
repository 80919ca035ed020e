#pragma once
// Simulated GNSS receivers of the protocols other than u-blox, each answering only its own dialogue
// at its baud rate: an Ashtech/Trimble MB-Two ("$PASH" commands with ACK/NAK replies, the port query,
// the baud change, NMEA-style POS/GGA/ZDA/GST/GSV/HDT output at the configured rates); an MTK with the
// binary firmware of revision 16 or 19 (38400 baud, binary packets once "$PGCMD,16" asks for them, at
// the "$PMTK220" period); an Emlid Reach sending ERB frames (status, DOP, position, velocity) at 5 Hz;
// a Femtomes receiver answering "UNLOGALL", "VERSION" and "LOG" in text and sending the UAVGPSB and
// UAVSTATUSB logs with their CRC-32. Position,
// velocity and time come from the world's truth with the u-blox model's errors (GnssErrorModel).

#include <kav_chip/serial_model.h>
#include <kav_devices/gnss_error_model.h>
#include <kav_devices/serial_line_out.h>
#include <kav_host/lockstep.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kav::devices
{

class SimGnssReceiver : public kav::chip::SerialPeer
{
public:
	enum class Protocol { Ashtech, Mtk16, Mtk19, EmlidErb, Femtomes };

	struct Part {
		const char *name;
		Protocol protocol;
		uint32_t baudrate;      // at power-on
		uint32_t tick_ms;       // the measurement grid
	};

	enum class Fault {
		None,
		NoFix,      // tracks no satellites
		Silent,     // sends nothing
		Garbage,    // sends random bytes instead of its output
	};

	static constexpr uint64_t kTimeToFixUs = 2500000;
	static constexpr char kAshtechPort = 'B';   // the receiver port the driver is connected to

	// The parts by name (ashtech, mtk, mtk16, emlid, femto); nullptr for another name.
	static const Part *find(const char *name);

	SimGnssReceiver(const char *port, const Part &part);
	~SimGnssReceiver() override;

	// Binds to the port and powers on; 0 or a negative errno.
	int start();
	void on_tx(const uint8_t *data, size_t len) override;

	// Test hooks; call with the big lock held.
	void set_fault(Fault fault) { _fault = fault; }
	uint32_t baudrate() const { return _baud; }
	// Femtomes: the satellites its UAVSTATUSB lists (the sky's, repeated with other ids past 14).
	void set_satellites(unsigned n) { _satellites = n; }
	// Every command line heard, in order.
	const std::vector<std::string> &commands() const { return _commands; }
	// The error-free values of the last epoch sent.
	struct Epoch {
		uint64_t time_us;
		double latitude_deg, longitude_deg, altitude_msl_m;
		double vel_n, vel_e, vel_d;
		double heading_deg;
		bool fix;
	};
	const Epoch &last_epoch() const { return _last; }
	// The reported (noisy) solution of an epoch, as the protocol encoders take it.
	struct Report {
		bool fix;
		GnssErrorModel::Solution sol;
		double h_acc;
		double heading_deg;
		GnssUtc utc;
		uint64_t time_ms;   // virtual time of the epoch, ms
	};


private:
	static void on_tick(void *arg);
	void tick_locked();
	void send_text(const std::string &text);
	void handle_line(const std::string &line);

	// Ashtech
	void ashtech_command(const std::string &line);
	void ashtech_epoch(const Report &r);
	void ashtech_reply(bool ok);

	// MTK
	void mtk_command(const std::string &line);
	void mtk_epoch(const Report &r);

	// Emlid Reach
	void erb_epoch(const Report &r);

	// Femtomes
	void femto_command(const std::string &line);
	void femto_epoch(const Report &r);
	void femto_log(uint16_t id, const std::vector<uint8_t> &payload, const Report &r);

	std::string _port;
	Part _part;
	uint32_t _baud;
	Fault _fault{Fault::None};
	uint64_t _power_on_us{0};
	bool _running{false};
	GnssErrorModel _errors;
	SerialLineOut _line;
	kav::host::ClockEvent _event;
	std::string _rx;
	std::vector<std::string> _commands;
	Epoch _last{};
	// message name to output period (ms; absent: off)
	std::map<std::string, uint32_t> _outputs;
	uint32_t _period_ms{1000};   // the measurement period of a binary protocol
	bool _binary{false};         // MTK: binary output asked for
	unsigned _satellites{sizeof(kGnssSky) / sizeof(kGnssSky[0])};
	uint16_t _sequence{0};
};

} // namespace kav::devices
