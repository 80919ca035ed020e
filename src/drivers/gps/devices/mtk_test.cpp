// The MTK decoder: both revisions' scales, the fields and UTC time, and packets among noise, cut or
// with a bad checksum (counted, resynchronised, no fix from them).

#include "mtk.h"
#include "nmea_test_peer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace
{
struct Fields {
	int32_t lat, lon;
	uint32_t alt_cm, speed_cms;
	int32_t heading;
	uint8_t sats, fix;
	uint32_t date, time;
	uint16_t hdop;
};

// The packet as the wire format lays it out: sync, 33 checksummed bytes, the 8-bit Fletcher sum.
std::vector<uint8_t> packet(uint8_t sync1, const Fields &f)
{
	std::vector<uint8_t> p{sync1, 0xDD, 33};
	auto put = [&](const void *v, size_t n) { p.insert(p.end(), (const uint8_t *)v, (const uint8_t *)v + n); };
	put(&f.lat, 4);
	put(&f.lon, 4);
	put(&f.alt_cm, 4);
	put(&f.speed_cms, 4);
	put(&f.heading, 4);
	put(&f.sats, 1);
	put(&f.fix, 1);
	put(&f.date, 4);
	put(&f.time, 4);
	put(&f.hdop, 2);
	uint8_t a, b;
	fletcher8(p, 2, a, b);
	p.push_back(a);
	p.push_back(b);
	return p;
}

const Fields kFix{473977420, 85455940, 48812, 250, 9000, 9, 3, 10626, 120003250, 120};

using MtkTest = DriverTest<GPSDriverMTK>;
} // namespace

TEST_F(MtkTest, BothRevisionsAndTheFields)
{
	const struct {
		uint8_t sync1;
		uint8_t revision;
		double latitude_deg;
	} cases[] = {{0xD1, 19, 47.397742}, {0xD0, 16, 473.977420}};

	for (const auto &c : cases) {
		ASSERT_EQ(feed(packet(c.sync1, kFix)), 1);
		EXPECT_EQ(driver.revision(), c.revision);
		EXPECT_NEAR(gps.latitude_deg, c.latitude_deg, 1e-9);
	}

	EXPECT_NEAR(gps.altitude_msl_m, 488.12, 1e-9);
	EXPECT_NEAR(gps.vel_m_s, 2.5f, 1e-6f);
	EXPECT_NEAR(gps.cog_rad, float(M_PI / 2), 1e-6f);
	EXPECT_EQ(gps.satellites_used, 9);
	EXPECT_EQ(gps.fix_type, 3);
	EXPECT_NEAR(gps.eph, 1.2f, 1e-6f);
	EXPECT_NEAR(gps.epv, 1.2f, 1e-6f);
	EXPECT_NEAR(gps.hdop, 1.2f, 1e-6f);
	EXPECT_EQ(gps.timestamp_time_relative, 0);
	// 2026-06-01 12:00:03.250 UTC, and the clock from a 3D fix
	EXPECT_EQ(gps.time_utc_usec, 1780315203250000ull);
	ASSERT_FALSE(peer.clocks.empty());
	EXPECT_EQ(peer.clocks.back().tv_sec, 1780315203);
	EXPECT_EQ(peer.clocks.back().tv_nsec, 250000000);

	// no clock from a receiver without a fix
	Fields no_fix = kFix;
	no_fix.fix = 1;
	const size_t clocks = peer.clocks.size();
	ASSERT_EQ(feed(packet(0xD1, no_fix)), 1);
	EXPECT_EQ(peer.clocks.size(), clocks);
}

TEST_F(MtkTest, NoiseCutAndBadPackets)
{
	const std::vector<uint8_t> good = packet(0xD1, kFix);
	std::vector<uint8_t> bad = good;
	bad[10] ^= 0x40;
	std::vector<uint8_t> cut(good.begin(), good.begin() + 20);
	std::vector<uint8_t> noise;

	for (int i = 0; i < 200; ++i) { noise.push_back(uint8_t(i * 73 + 5)); }

	const std::vector<BadInput> cases = {
		{"noise", noise, 0}, {"a bad checksum", bad, 1},
		// a cut packet swallows the start of the next one, which then fails its checksum
		{"a cut packet", cut, 1},
	};

	expectResync(cases, good, 3);
}
