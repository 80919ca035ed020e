/*
 * Builds and checks NMEA text: a body gets its checksum appended, a received line is tested by
 * rebuilding it from its body, and angles become degrees and minutes.
 */
#include <kav_devices/nmea_text.h>

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace kav::devices
{

std::string nmea_sentence(const std::string &body)
{
	uint8_t cs = 0;

	for (size_t i = 1; i < body.size(); ++i) { cs ^= uint8_t(body[i]); }

	char tail[8];
	std::snprintf(tail, sizeof(tail), "*%02X\r\n", cs);
	return body + tail;
}

bool nmea_body(const std::string &line, std::string &body)
{
	const size_t star = line.rfind('*');

	if (line.empty() || line[0] != '$' || star == std::string::npos || star + 3 != line.size()) {
		return false;
	}

	body = line.substr(0, star);
	// Rebuilding puts the checksum in upper-case hex, so a line with lower-case digits is refused.
	return nmea_sentence(body) == line + "\r\n";
}

std::string nmea_angle(double deg, bool latitude)
{
	const char hemisphere = latitude ? (deg < 0 ? 'S' : 'N') : (deg < 0 ? 'W' : 'E');
	deg = std::fabs(deg);
	int whole = int(deg);
	double minutes = (deg - whole) * 60.0;

	// Minutes that would print as 60.00000 carry into the next degree instead.
	if (minutes >= 59.999995) {
		minutes = 0.0;
		++whole;
	}

	char buf[32];
	std::snprintf(buf, sizeof(buf), latitude ? "%02d%08.5f,%c" : "%03d%08.5f,%c", whole, minutes, hemisphere);
	return buf;
}

} // namespace kav::devices
