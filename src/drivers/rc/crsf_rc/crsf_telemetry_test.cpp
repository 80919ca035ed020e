// CRSF telemetry frames against payloads written by hand from the frame layouts (big-endian fields),
// with a bit-by-bit CRC-8 (polynomial 0xD5): values in range, negative and out-of-range values
// limited to the unsigned fields, a course west of north, and the flight-mode names.

#include <gtest/gtest.h>

#include "crsf.hpp"
#include "crsf_telemetry.hpp"

#include <math.h>

#include <vector>

namespace
{

uint8_t crc8_bitwise(const std::vector<uint8_t> &d)
{
	uint8_t crc = 0;

	for (uint8_t b : d) {
		crc ^= b;

		for (int i = 0; i < 8; i++) { crc = (crc & 0x80) ? uint8_t((crc << 1) ^ 0xD5) : uint8_t(crc << 1); }
	}

	return crc;
}

// The whole frame for a type and payload.
std::vector<uint8_t> frame(uint8_t type, std::vector<uint8_t> payload)
{
	std::vector<uint8_t> f{0xC8, uint8_t(payload.size() + 2), type};
	payload.insert(payload.begin(), type);
	f.insert(f.end(), payload.begin() + 1, payload.end());
	f.push_back(crc8_bitwise(payload));
	return f;
}

std::vector<uint8_t> built(size_t size, const uint8_t *buf)
{
	EXPECT_LE(size, CRSF_TELEMETRY_FRAME_MAX);
	return std::vector<uint8_t>(buf, buf + size);
}

class CrsfTelemetry : public testing::Test
{
protected:
	void SetUp() override { Crc8Init(0xD5); }
	uint8_t _buf[CRSF_TELEMETRY_FRAME_MAX] {};
};

TEST_F(CrsfTelemetry, Battery)
{
	const struct {
		float voltage, current, discharged, remaining;
		std::vector<uint8_t> payload;
	} cases[] = {
		{15.5f, 2.5f, 1234.f, 0.75f, {0x00, 0x9B, 0x00, 0x19, 0x00, 0x04, 0xD2, 0x4B}},
		// charging (negative current), remaining unknown (-1), a negative count: all limited to 0
		{-1.f, -3.f, -5.f, -1.f, {0, 0, 0, 0, 0, 0, 0, 0}},
		{NAN, NAN, NAN, NAN, {0, 0, 0, 0, 0, 0, 0, 0}},
		// beyond the fields: the largest value each holds (remaining at most 100 %)
		{7000.f, 9000.f, 2e7f, 1.5f, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x64}},
	};

	for (const auto &c : cases) {
		const size_t n = crsf_battery_frame(_buf, c.voltage, c.current, c.discharged, c.remaining);
		EXPECT_EQ(built(n, _buf), frame(0x08, c.payload)) << c.voltage;
	}
}

TEST_F(CrsfTelemetry, Gps)
{
	size_t n = crsf_gps_frame(_buf, 47.397742, 8.545594, 5.f, 1.f, 488.7, 12);
	EXPECT_EQ(built(n, _buf), frame(0x02, {0x1C, 0x40, 0x52, 0x4C, 0x05, 0x17, 0xF4, 0x44, 0x00, 0xB4,
					   0x16, 0x61, 0x05, 0xD0, 12}));   // 180 (0.1 km/h), 5729, 1488

	// south and west, course west of north (-1 rad = 302.7 degrees), below sea level, no speed
	n = crsf_gps_frame(_buf, -33.8688, -151.2093, -0.5f, -1.f, -20.9, 0);
	EXPECT_EQ(built(n, _buf), frame(0x02, {0xEB, 0xD0, 0x08, 0x00, 0xA5, 0xDF, 0x4A, 0xB8, 0x00, 0x00,
					   0x76, 0x3E, 0x03, 0xD4, 0}));   // 30270, 980

	// far below -1000 m the altitude field stays at 0; not-a-number position gives 0
	n = crsf_gps_frame(_buf, NAN, NAN, NAN, NAN, -5000.0, 3);
	EXPECT_EQ(built(n, _buf), frame(0x02, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3}));
}

TEST_F(CrsfTelemetry, Attitude)
{
	const size_t n = crsf_attitude_frame(_buf, 0.1f, -0.2f, 3.f);
	EXPECT_EQ(built(n, _buf), frame(0x1E, {0x03, 0xE8, 0xF8, 0x30, 0x75, 0x30}));   // 1000, -2000, 30000
}

TEST_F(CrsfTelemetry, FlightModeNames)
{
	const struct {
		uint8_t nav_state;
		const char *name;
	} cases[] = {
		{0, "Manual"}, {2, "Position"}, {5, "Return"}, {6, "Unknown"}, {8, "Altitude Cruise"}, {13, "Terminate"},
		{14, "Offboard"}, {15, "Stabilized"}, {17, "Auto"}, {20, "Auto"}, {21, "Unknown"}, {255, "Unknown"},
	};

	for (const auto &c : cases) {
		EXPECT_STREQ(crsf_flight_mode_name(c.nav_state), c.name);
	}

	// fifteen characters are sent whole with their NUL: a payload of 16 bytes
	size_t n = crsf_flight_mode_frame(_buf, 8);
	std::vector<uint8_t> name(16, 0);
	memcpy(name.data(), "Altitude Cruise", 15);
	EXPECT_EQ(built(n, _buf), frame(0x21, name));
	EXPECT_EQ(n, 20u);

	n = crsf_flight_mode_frame(_buf, 2);
	EXPECT_EQ(built(n, _buf), frame(0x21, {'P', 'o', 's', 'i', 't', 'i', 'o', 'n', 0}));
}

} // namespace
