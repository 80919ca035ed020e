// The Femtomes decoder: the CRC-32, UAVGPSB with and without a dual-antenna heading, UAVSTATUSB up to
// 40 satellites in one log, and logs among noise, cut, overlong or with a bad CRC.

#include "femto.h"
#include "nmea_test_peer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstring>
#include <vector>

namespace
{
template<typename T>
void put(std::vector<uint8_t> &b, size_t off, T v) { memcpy(b.data() + off, &v, sizeof(T)); }

// A log as the wire format lays it out: the 28-byte header, the payload, the CRC-32 (LE).
std::vector<uint8_t> log(uint16_t id, const std::vector<uint8_t> &payload)
{
	std::vector<uint8_t> f(28 + payload.size(), 0);
	f[0] = 0xAA;
	f[1] = 0x44;
	f[2] = 0x12;
	f[3] = 28;
	put<uint16_t>(f, 4, id);
	put<uint16_t>(f, 8, uint16_t(payload.size()));
	std::copy(payload.begin(), payload.end(), f.begin() + 28);
	const uint32_t crc = GPSDriverFemto::crc32(f.data(), f.size());

	for (int k = 0; k < 4; ++k) { f.push_back(uint8_t(crc >> (8 * k))); }

	return f;
}

std::vector<uint8_t> uavGps(uint8_t heading_type)
{
	GPSDriverFemto::femto_uav_gps_t g{};
	g.time_utc_usec = 1780315203250000ull;
	g.lat = 473977420;
	g.lon = 85455940;
	g.alt = 488120;
	g.alt_ellipsoid = 535520;
	g.s_variance_m_s = 0.15f;
	g.eph = 1.2f;
	g.epv = 1.8f;
	g.hdop = 0.9f;
	g.vel_n_m_s = 1.f;
	g.vel_e_m_s = -2.f;
	g.cog_rad = -1.1f;
	g.timestamp_time_relative = -30;
	g.heading = 30.f;
	g.fix_type = 6;
	g.vel_ned_valid = 1;
	g.satellites_used = 21;
	g.heading_type = heading_type;
	std::vector<uint8_t> p(sizeof(g));
	memcpy(p.data(), &g, sizeof(g));
	return p;
}

std::vector<uint8_t> uavStatus(uint32_t satellites)
{
	std::vector<uint8_t> p(40 + 8 * size_t(satellites), 0);
	put<uint32_t>(p, 36, satellites);

	for (uint32_t i = 0; i < satellites; ++i) {
		uint8_t *r = p.data() + 40 + 8 * i;
		r[0] = uint8_t(i + 1);
		r[1] = uint8_t(i + 101);
		r[2] = 40;
		r[3] = 30;
		const int16_t azimuth = 270;
		memcpy(r + 4, &azimuth, 2);
	}

	return p;
}

using FemtoTest = DriverTest<GPSDriverFemto, 200>;
} // namespace

TEST_F(FemtoTest, CrcIsTheReflectedCrc32FromZero)
{
	// the check value of "123456789" without the initial and final inversion
	EXPECT_EQ(GPSDriverFemto::crc32(reinterpret_cast<const uint8_t *>("123456789"), 9), 0x2DFD2D88u);
}

TEST_F(FemtoTest, UavGpsWithAndWithoutHeading)
{
	ASSERT_EQ(feed(log(8001, uavGps(6))), 1);
	EXPECT_EQ(gps.time_utc_usec, 1780315203250000ull);
	EXPECT_NEAR(gps.latitude_deg, 47.397742, 1e-9);
	EXPECT_NEAR(gps.longitude_deg, 8.545594, 1e-9);
	EXPECT_NEAR(gps.altitude_msl_m, 488.12, 1e-9);
	EXPECT_NEAR(gps.altitude_ellipsoid_m, 535.52, 1e-9);
	EXPECT_NEAR(gps.eph, 1.2f, 1e-6f);
	EXPECT_NEAR(gps.epv, 1.8f, 1e-6f);
	EXPECT_NEAR(gps.s_variance_m_s, 0.15f, 1e-6f);
	EXPECT_NEAR(gps.vel_e_m_s, -2.f, 1e-6f);
	EXPECT_NEAR(gps.cog_rad, -1.1f, 1e-6f);
	EXPECT_EQ(gps.timestamp_time_relative, -30);
	EXPECT_EQ(gps.fix_type, 6);
	EXPECT_TRUE(gps.vel_ned_valid);
	EXPECT_EQ(gps.satellites_used, 21);
	EXPECT_NEAR(gps.heading, float(M_PI / 6) - 0.2f, 1e-6f);

	ASSERT_EQ(feed(log(8001, uavGps(5))), 1);
	EXPECT_TRUE(std::isnan(gps.heading)) << "heading type 5";
}

TEST_F(FemtoTest, UavStatusUpToFortySatellites)
{
	// 40 satellites need 388 bytes: past 23 of them a 256-byte limit lost the log
	const struct {
		uint32_t satellites;
		uint8_t count;
	} cases[] = {{14, 14}, {24, 24}, {40, 40}, {45, 40}};

	for (const auto &c : cases) {
		sat = {};
		ASSERT_EQ(feed(log(8017, uavStatus(c.satellites))), 2) << c.satellites;
		EXPECT_EQ(sat.count, c.count) << c.satellites;
		EXPECT_EQ(sat.svid[c.count - 1], c.count);
		EXPECT_EQ(sat.prn[c.count - 1], c.count + 100);
		EXPECT_EQ(sat.used[c.count - 1], 1);
		EXPECT_EQ(sat.azimuth[0], 191) << "270 degrees in 0..255";
	}
}

TEST_F(FemtoTest, NoiseCutOverlongAndBadLogs)
{
	const std::vector<uint8_t> good = log(8001, uavGps(6));
	std::vector<uint8_t> bad = good;
	bad[40] ^= 0x10;
	const std::vector<uint8_t> cut(good.begin(), good.begin() + 50);
	std::vector<uint8_t> overlong(28, 0);
	overlong[0] = 0xAA;
	overlong[1] = 0x44;
	overlong[2] = 0x12;
	overlong[3] = 28;
	put<uint16_t>(overlong, 8, 600);
	std::vector<uint8_t> noise;

	for (int i = 0; i < 300; ++i) { noise.push_back(uint8_t(i * 41 + 7)); }

	const std::vector<BadInput> cases = {
		{"noise", noise, 0}, {"a bad CRC", bad, 1}, {"a log longer than the buffer", overlong, 1},
		// a cut log runs into the next one and fails its CRC
		{"a cut log", cut, 1},
	};

	expectResync(cases, good, 6);
}
