/*
 * Builds whole telemetry frames in the caller's buffer. Each builder writes the header, scales its
 * values to integers, stores them through the put functions at an advancing pointer, and lets
 * WriteFrameCrc close the frame and return its size. The payload size given to WriteFrameHeader
 * and WriteFrameCrc has to match the bytes written between them. No state is kept between calls,
 * but the CRC needs Crc8Init to have run first.
 */
#include "crsf_telemetry.hpp"

#include "crsf.hpp"

#include <telemetry_fields.h>

#include <math.h>
#include <string.h>

using telemetry_fields::put16;
using telemetry_fields::put24;
using telemetry_fields::put32;
using telemetry_fields::signed_field;
using telemetry_fields::unsigned_field;

namespace
{
constexpr uint8_t kTypeGps = 0x02;
constexpr uint8_t kTypeBattery = 0x08;
constexpr uint8_t kTypeAttitude = 0x1E;
constexpr uint8_t kTypeFlightMode = 0x21;
constexpr size_t kFlightModeNameMax = 15;
} // namespace

size_t WriteFrameHeader(uint8_t *buf, uint8_t type, size_t payload_size)
{
	buf[0] = CRSF_SYNC_BYTE;
	// The length counts the type and CRC bytes besides the payload: 8 battery bytes give 10, in a
	// frame of 12.
	buf[1] = uint8_t(payload_size + 2);
	buf[2] = type;
	return 3;
}

size_t WriteFrameCrc(uint8_t *buf, size_t payload_size)
{
	// The CRC covers type and payload, not sync and length, so it must come after the last payload
	// byte is stored.
	buf[3 + payload_size] = Crc8Calc(&buf[2], uint32_t(payload_size + 1));
	return payload_size + 4;
}

size_t crsf_battery_frame(uint8_t *buf, float voltage_v, float current_a, float discharged_mah, float remaining)
{
	uint8_t *p = buf + WriteFrameHeader(buf, kTypeBattery, 8);
	p = put16(p, unsigned_field(double(voltage_v) * 10.0, 0xFFFF));
	p = put16(p, unsigned_field(double(current_a) * 10.0, 0xFFFF));
	p = put24(p, unsigned_field(double(discharged_mah), 0xFFFFFF));
	*p = uint8_t(unsigned_field(double(remaining) * 100.0, 100));
	return WriteFrameCrc(buf, 8);
}

size_t crsf_gps_frame(uint8_t *buf, double latitude_deg, double longitude_deg, float vel_m_s, float cog_rad,
		      double altitude_msl_m, uint8_t satellites_used)
{
	// a course west of north is sent as its angle from north clockwise (0 .. 359.99 degrees)
	double heading = double(cog_rad) * 57.295776 * 100.0;

	// Adds a full turn in hundredths of a degree: -1 rad is -5729.6, sent as 30270.
	if (heading < 0.0) {
		heading += 36000.0;
	}

	uint8_t *p = buf + WriteFrameHeader(buf, kTypeGps, 15);
	p = put32(p, uint32_t(signed_field(round(latitude_deg * 1e7), -900000000, 900000000)));
	p = put32(p, uint32_t(signed_field(round(longitude_deg * 1e7), -1800000000, 1800000000)));
	p = put16(p, unsigned_field(double(vel_m_s) * 36.0, 0xFFFF));
	p = put16(p, unsigned_field(heading, 35999));
	// The offset keeps heights down to -1000 m unsigned; 488.7 m is cut to 488 and sent as 1488.
	p = put16(p, unsigned_field(double(signed_field(altitude_msl_m, -1000, 64535)) + 1000.0, 0xFFFF));
	*p = satellites_used;
	return WriteFrameCrc(buf, 15);
}

size_t crsf_attitude_frame(uint8_t *buf, float pitch_rad, float roll_rad, float yaw_rad)
{
	uint8_t *p = buf + WriteFrameHeader(buf, kTypeAttitude, 6);

	const float angles[3] {pitch_rad, roll_rad, yaw_rad};

	for (float a : angles) {
		// The int16_t step keeps the two's complement bits: -0.2 rad becomes -2000, sent as
		// 0xF830.
		p = put16(p, uint16_t(int16_t(signed_field(double(a) * 10000.0, -32768, 32767))));
	}

	return WriteFrameCrc(buf, 6);
}

const char *crsf_flight_mode_name(uint8_t nav_state)
{
	static const char *const names[] {
		"Manual", "Altitude", "Position", "Mission", "Auto", "Return", "Unknown", "Unknown", "Altitude Cruise",
		"Unknown", "Acro", "Unknown", "Auto", "Terminate", "Offboard", "Stabilized", "Unknown", "Auto", "Auto",
		"Auto", "Auto"};
	return nav_state < sizeof(names) / sizeof(names[0]) ? names[nav_state] : "Unknown";
}

size_t crsf_flight_mode_frame(uint8_t *buf, uint8_t nav_state)
{
	const char *name = crsf_flight_mode_name(nav_state);
	size_t len = strlen(name);
	len = len > kFlightModeNameMax ? kFlightModeNameMax : len;
	uint8_t *p = buf + WriteFrameHeader(buf, kTypeFlightMode, len + 1);
	memcpy(p, name, len);
	// The copy leaves out the NUL, so it is added here and counted in the payload.
	p[len] = '\0';
	return WriteFrameCrc(buf, len + 1);
}
