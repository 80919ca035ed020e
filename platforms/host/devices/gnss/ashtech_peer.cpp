// The Ashtech/Trimble MB-Two dialogue of the simulated receiver.

#include <kav_devices/nmea_text.h>
#include <kav_devices/sim_gnss_receiver.h>

#include <cmath>
#include <cstdio>
#include <sstream>

namespace kav::devices
{
namespace
{
// The port speed codes of "$PASHS,SPD".
constexpr uint32_t kSpeeds[] = {300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

// The code is the index in kSpeeds, so 38400 gives 7 and 115200 gives 9. A rate that is not in the
// table gives -1.
int speed_code(uint32_t baud)
{
	for (int i = 0; i < int(sizeof(kSpeeds) / sizeof(kSpeeds[0])); ++i) {
		if (kSpeeds[i] == baud) { return i; }
	}

	return -1;
}

std::vector<std::string> split(const std::string &line)
{
	std::vector<std::string> fields;
	std::stringstream in(line);
	std::string f;

	while (std::getline(in, f, ',')) { fields.push_back(f); }

	// getline yields no field after a trailing comma, so the empty last field is added here:
	// "a,b," gives three fields, which the field count checks in ashtech_command depend on.
	if (!line.empty() && line.back() == ',') { fields.emplace_back(); }

	return fields;
}
} // namespace

void SimGnssReceiver::ashtech_reply(bool ok)
{
	send_text(nmea_sentence(ok ? "$PASHR,ACK" : "$PASHR,NAK"));
}

// The tests run from exact queries to general prefixes. The last branch must stay last, since it
// answers NAK to whatever else starts with "$PASH"; other text gets no answer at all.
void SimGnssReceiver::ashtech_command(const std::string &line)
{
	const std::vector<std::string> f = split(line);
	const std::string port(1, kAshtechPort);
	char buf[96];

	if (line == "$PASHQ,PRT") {
		std::snprintf(buf, sizeof(buf), "$PASHR,PRT,%c,%d", kAshtechPort, speed_code(_baud));
		send_text(nmea_sentence(buf));

	} else if (line == "$PASHQ,RID") {
		send_text(nmea_sentence("$PASHR,RID,MB2,46,S7Y5,,"));

	} else if (f.size() == 4 && f[0] == "$PASHS" && f[1] == "SPD") {
		// atoi turns an empty field into 0, which is a valid code (300 baud), so an empty field is
		// made -1 and refused.
		const int code = f[3].empty() ? -1 : std::atoi(f[3].c_str());
		const bool ok = f[2] == port && code >= 0 && code < int(sizeof(kSpeeds) / sizeof(kSpeeds[0]));
		ashtech_reply(ok);   // still at the old rate

		// send_text uses _baud at the moment of the call, so changing it before the reply would
		// send the ACK at a rate the host has not switched to yet.
		if (ok) { _baud = kSpeeds[code]; }

	} else if (f.size() >= 5 && f[0] == "$PASHS" && f[1] == "NME") {
		const bool on = f[4] == "ON";
		const bool ok = f[3] == port && (on || f[4] == "OFF");

		if (ok && f[2] == "ALL") {
			_outputs.clear();

		} else if (ok && on) {
			const double period_s = f.size() >= 6 ? std::atof(f[5].c_str()) : 1.0;
			// Seconds become milliseconds: "0.2" gives 200. A missing, zero, negative or
			// unreadable period gives 1000. A repeated command for the same sentence replaces its
			// period.
			_outputs[f[2]] = uint32_t(std::lround((period_s > 0.0 ? period_s : 1.0) * 1000.0));

		} else if (ok) {
			_outputs.erase(f[2]);
		}

		ashtech_reply(ok);

	} else if (f.size() >= 4 && f[0] == "$PASHS" && (f[1] == "OUT" || f[1] == "ATM" || f[1] == "RT3")) {
		// the port letter is the third field of OUT, the fourth of ATM and RT3
		ashtech_reply((f[1] == "OUT" ? f[2] : f[3]) == port);

	} else if (f.size() >= 3 && f[0] == "$PASHS" && (f[1] == "POP" || f[1] == "SNS")) {
		ashtech_reply(true);

	} else if (line.rfind("$PASH", 0) == 0) {
		ashtech_reply(false);
	}
}

// The sentences due at this tick are gathered in a fixed order and sent as one block. A name in
// _outputs that has no branch here is acknowledged by ashtech_command but yields no output.
void SimGnssReceiver::ashtech_epoch(const Report &r)
{
	auto due = [&](const char *name) {
		const auto it = _outputs.find(name);
		// The test for a period above 0 keeps the modulo from dividing by zero, as a tiny
		// requested period can round to 0. Ticks fall on multiples of 50 ms, so a period of 200 is
		// due at every fourth tick.
		return it != _outputs.end() && it->second > 0 && r.time_ms % it->second == 0;
	};

	char t[16];
	std::snprintf(t, sizeof(t), "%02d%02d%02d.%02d", int(r.utc.sod / 3600), int(r.utc.sod / 60 % 60), int(r.utc.sod % 60),
		      int(r.utc.nano / 10000000));
	// Latitude and longitude each take two fields of a sentence, value and hemisphere. Without a
	// fix a lone comma keeps both in place but empty, so later fields do not shift.
	const std::string lat = r.fix ? nmea_angle(r.sol.latitude_deg, true) : ",";
	const std::string lon = r.fix ? nmea_angle(r.sol.longitude_deg, false) : ",";
	const double speed_kn = std::sqrt(r.sol.vel_n * r.sol.vel_n + r.sol.vel_e * r.sol.vel_e) / 0.514444;
	double track = std::atan2(r.sol.vel_e, r.sol.vel_n) * 180.0 / M_PI;

	// atan2 gives -180 to 180 degrees; due west comes out as -90 and becomes 270.
	if (track < 0) { track += 360.0; }

	const int satellites = r.fix ? int(sizeof(kGnssSky) / sizeof(kGnssSky[0])) : 0;
	char buf[160];
	std::string out;

	if (due("POS")) {
		char alt[16] = "", course[16] = "", speed[16] = "", climb[16] = "";

		if (r.fix) {
			std::snprintf(alt, sizeof(alt), "%.3f", r.sol.altitude_msl_m);
			std::snprintf(course, sizeof(course), "%.2f", track);
			std::snprintf(speed, sizeof(speed), "%.3f", speed_kn);
			// vel_d is positive downwards while the climb field is positive upwards, hence the
			// sign change.
			std::snprintf(climb, sizeof(climb), "%.3f", -r.sol.vel_d);
		}

		// mode 0: autonomous; PDOP and TDOP and the firmware field left empty to stay within 94 characters
		std::snprintf(buf, sizeof(buf), "$PASHR,POS,0,%02d,%s,%s,%s,%s,,%s,%s,%s,,%s,%s,,", satellites, t, lat.c_str(), lon.c_str(),
			      alt, course, speed, climb, r.fix ? "0.9" : "", r.fix ? "1.2" : "");
		out += nmea_sentence(buf);
	}

	if (due("GGA")) {
		std::snprintf(buf, sizeof(buf), "$GPGGA,%s,%s,%s,%d,%02d,%.1f,%.3f,M,%.1f,M,,", t, lat.c_str(), lon.c_str(),
			      r.fix ? 1 : 0, satellites, r.fix ? 0.9 : 99.9, r.fix ? r.sol.altitude_msl_m : 0.0, kGnssGeoidSeparationM);
		out += nmea_sentence(buf);
	}

	if (due("ZDA")) {
		std::snprintf(buf, sizeof(buf), "$GPZDA,%s,%02u,%02u,%04d,00,00", t, r.utc.day, r.utc.month, r.utc.year);
		out += nmea_sentence(buf);
	}

	if (due("GST")) {
		// The horizontal accuracy is split evenly over latitude and longitude so that the root of
		// the summed squares gives h_acc again: 1.0 becomes 0.707 on each axis.
		const double h = r.h_acc / std::sqrt(2.0);
		std::snprintf(buf, sizeof(buf), "$GPGST,%s,1.0,,,,%.3f,%.3f,%.3f", t, h, h, r.h_acc * 1.5);
		out += nmea_sentence(buf);
	}

	if (due("HDT") && r.fix) {
		std::snprintf(buf, sizeof(buf), "$GPHDT,%.3f,T", r.heading_deg);
		out += nmea_sentence(buf);
	}

	if (due("GSV")) {
		const size_t n = size_t(satellites);
		// Four satellites go in a sentence, rounded up: 9 need three sentences. With none, one
		// sentence with a count of 00 is still sent.
		const size_t total = n == 0 ? 1 : (n + 3) / 4;

		for (size_t m = 0; m < total; ++m) {
			std::snprintf(buf, sizeof(buf), "$GPGSV,%zu,%zu,%02zu", total, m + 1, n);
			std::string gsv = buf;

			for (size_t j = 4 * m; j < n && j < 4 * m + 4; ++j) {
				const GnssSatellite &s = kGnssSky[j];
				std::snprintf(buf, sizeof(buf), ",%02u,%02d,%03d,%02u", s.sv_id, s.elev, s.azim, s.cno);
				gsv += buf;
			}

			out += nmea_sentence(gsv);
		}
	}

	if (!out.empty()) {
		send_text(out);
	}
}

} // namespace kav::devices
