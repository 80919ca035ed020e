// The Ashtech decoder: POS with its position modes, GGA only until POS is seen, ZDA time and the
// clock, GST accuracy, GSV satellites, HDT heading, command replies, and framing under noise, cut
// and overlong sentences.

#include "ashtech.h"
#include "nmea_test_peer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace
{
// mode, time, position fields (lat,N,lon,E,alt), course, speed (knots), vertical velocity, HDOP, VDOP
std::string pos(int mode, const std::string &time, const std::string &place = "4723.86452,N,00832.73564,E,488.123",
		const std::string &course = "90.0", const std::string &speed = "10.0", const std::string &climb = "0.5",
		const std::string &hdop = "0.9", const std::string &vdop = "1.2")
{
	return nmea("$PASHR,POS," + std::to_string(mode) + ",14," + time + "," + place + ",," + course + "," + speed + "," +
		    climb + ",1.5," + hdop + "," + vdop + ",1.0,V1");
}

const std::string kGga = "$GPGGA,120003.00,4723.86452,N,00832.73564,E,1,08,0.9,480.0,M,47.4,M,,";

using AshtechTest = DriverTest<GPSDriverAshtech, 200>;
} // namespace

TEST_F(AshtechTest, PosGivesAnEpochAndGgaIsIgnoredAfterIt)
{
	EXPECT_EQ(feed(nmea(kGga)), 1) << "GGA before any POS";
	EXPECT_NEAR(gps.altitude_msl_m, 480.0, 1e-9);
	EXPECT_EQ(gps.fix_type, 3);
	EXPECT_EQ(gps.vel_m_s, 0.f);
	EXPECT_TRUE(gps.vel_ned_valid);

	EXPECT_EQ(feed(pos(0, "120003.05")), 1);
	EXPECT_NEAR(gps.latitude_deg, 47.0 + 23.86452 / 60.0, 1e-9);
	EXPECT_NEAR(gps.longitude_deg, 8.0 + 32.73564 / 60.0, 1e-9);
	EXPECT_NEAR(gps.altitude_msl_m, 488.123, 1e-9);
	EXPECT_NEAR(gps.vel_m_s, 5.144444f, 1e-4f);
	EXPECT_NEAR(gps.vel_n_m_s, 0.f, 1e-4f);
	EXPECT_NEAR(gps.vel_e_m_s, 5.144444f, 1e-4f);
	EXPECT_NEAR(gps.vel_d_m_s, -0.5f, 1e-6f);
	EXPECT_NEAR(gps.cog_rad, float(M_PI / 2), 1e-6f);
	EXPECT_NEAR(gps.hdop, 0.9f, 1e-6f);
	EXPECT_NEAR(gps.vdop, 1.2f, 1e-6f);
	EXPECT_EQ(gps.fix_type, 3);
	EXPECT_NEAR(gps.c_variance_rad, 0.1f, 1e-7f);

	EXPECT_EQ(feed(nmea("$GPGGA,120004.00,1000.00000,S,01000.00000,W,1,08,0.9,100.0,M,47.4,M,,")), 0);
	EXPECT_GT(gps.latitude_deg, 47.0) << "GGA moved the position after POS";
	EXPECT_NEAR(gps.altitude_msl_m, 488.123, 1e-9);
}

TEST_F(AshtechTest, FixTypeFromThePositionMode)
{
	const struct {
		int mode;
		uint8_t fix_type;
	} cases[] = {{0, 3}, {1, 4}, {2, 5}, {3, 6}, {9, 4}, {10, 4}, {12, 5}, {22, 5}, {13, 6}, {23, 6}};

	for (const auto &c : cases) {
		ASSERT_EQ(feed(pos(c.mode, "120003.05")), 1);
		EXPECT_EQ(gps.fix_type, c.fix_type) << "mode " << c.mode;
	}

	// no position: no fix, whatever the mode, and the last position kept (not 0 N 0 E); empty DOPs are 99.9
	ASSERT_EQ(feed(pos(3, "120003.10", ",,,,", "", "", "", "", "")), 1);
	EXPECT_EQ(gps.fix_type, 0);
	EXPECT_NEAR(gps.latitude_deg, 47.0 + 23.86452 / 60.0, 1e-9);
	EXPECT_NEAR(gps.altitude_msl_m, 488.123, 1e-9);
	EXPECT_NEAR(gps.hdop, 99.9f, 1e-4f);
	EXPECT_NEAR(gps.vdop, 99.9f, 1e-4f);
}

TEST_F(AshtechTest, ZdaTimeSetsTheClockOnlyWithAFix)
{
	feed(nmea("$GPZDA,120003.25,01,06,2026,00,00"));
	EXPECT_EQ(gps.time_utc_usec, 1780315203250000ull);
	EXPECT_TRUE(peer.clocks.empty()) << "a clock from a receiver without a fix";

	feed(pos(0, "120003.30"));
	feed(nmea("$GPZDA,120004.00,01,06,2026,00,00"));
	ASSERT_EQ(peer.clocks.size(), 1u);
	EXPECT_EQ(peer.clocks[0].tv_sec, 1780315204);

	// a bad date gives no time, and a ZDA with another comma count is not one
	feed(nmea("$GPZDA,120005.00,41,06,2026,00,00"));
	EXPECT_EQ(gps.time_utc_usec, 0u);
	feed(nmea("$GPZDA,120006.00,01,06,2026,00"));
	EXPECT_EQ(gps.time_utc_usec, 0u);
	EXPECT_EQ(peer.clocks.size(), 1u);
}

TEST_F(AshtechTest, GstHdtAndGsv)
{
	feed(nmea("$GPGST,120003.00,1.0,,,,0.30,0.40,0.90"));
	EXPECT_NEAR(gps.eph, 0.5f, 1e-6f);
	EXPECT_NEAR(gps.epv, 0.9f, 1e-6f);

	// heading less the 0.2 rad offset, wrapped into (-pi, pi]
	const struct {
		const char *deg;
		float rad;
	} headings[] = {{"90.0", float(M_PI / 2) - 0.2f}, {"350.0", float(350.0 * M_PI / 180.0) - 0.2f - 2.f * float(M_PI)}};

	for (const auto &h : headings) {
		feed(nmea(std::string("$GPHDT,") + h.deg + ",T"));
		EXPECT_NEAR(gps.heading, h.rad, 1e-5f) << h.deg;
	}

	// a group announcing 45 satellites: 40 entries, prn 0, all in view counted as used
	for (int n = 1; n <= 12; ++n) {
		std::string gsv = "$GPGSV,12," + std::to_string(n) + ",45";

		for (int j = 0; j < 4; ++j) { gsv += "," + std::to_string(4 * (n - 1) + j + 1) + ",45,180,40"; }

		const int handled = feed(nmea(gsv));
		EXPECT_EQ(handled, n == 12 ? 2 : 0) << n;
	}

	EXPECT_EQ(sat.count, 40);
	EXPECT_EQ(gps.satellites_used, 45);
	EXPECT_EQ(sat.svid[39], 40);
	EXPECT_EQ(sat.prn[0], 0);
	EXPECT_EQ(sat.azimuth[0], 127);

	// other talkers are not counted
	EXPECT_EQ(feed(nmea("$GLGSV,1,1,03,70,45,180,40,71,45,180,40,72,45,180,40")), 0);
	EXPECT_EQ(gps.satellites_used, 45);
}

TEST_F(AshtechTest, NoiseCutAndOverlongSentences)
{
	const std::string good = pos(0, "120003.05");
	std::string cut = good.substr(0, 40);
	std::string overlong = "$PASHR,POS," + std::string(600, '1');
	std::string bad_checksum = good;
	bad_checksum[bad_checksum.size() - 3] = bad_checksum[bad_checksum.size() - 3] == '0' ? '1' : '0';
	std::string noise;

	for (int i = 0; i < 300; ++i) { noise += char((i * 37 + 11) % 251 + 1 == '$' ? 'x' : (i * 37 + 11) % 251 + 1); }

	const struct {
		const char *what;
		std::string before;
		uint32_t dropped;
	} cases[] = {
		{"noise", noise, 0}, {"a cut sentence", cut, 0}, {"an overlong sentence", nmea(overlong), 1},
		{"a bad checksum", bad_checksum, 1},
	};

	for (const auto &c : cases) {
		GPSDriverAshtech fresh{&Peer::callback, &peer, &gps, &sat, 0.f};
		gps = {};
		int handled = 0;

		for (char ch : c.before) { handled |= fresh.handleByte(uint8_t(ch)); }

		EXPECT_EQ(handled, 0) << c.what << ": a fix from it";
		EXPECT_EQ(gps.timestamp, 0u) << c.what;
		EXPECT_EQ(fresh.droppedSentences(), c.dropped) << c.what;

		// the next good sentence is decoded
		handled = 0;

		for (char ch : good) { handled |= fresh.handleByte(uint8_t(ch)); }

		EXPECT_EQ(handled, 1) << c.what << ": no resync";
		EXPECT_EQ(gps.fix_type, 3) << c.what;
	}

	// POS needs exactly 18 commas
	EXPECT_EQ(feed(nmea("$PASHR,POS,0,14,120003.05,4723.86452,N,00832.73564,E,488.1,,90.0,10.0,0.5,1.5,0.9,1.2,1.0")), 0);
}
