// The NMEA and Unicore decoder: framing and checksums, the sentence types with their field counts,
// the Unicore CRC-32 messages, and the edge cases of fix type, heading and satellites.

#include "nmea.h"
#include "nmea_test_peer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace
{
std::string unicore(const std::string &body)
{
	char tail[16];
	snprintf(tail, sizeof(tail), "*%08x\r\n", unsigned(UnicoreParser::crc32(body.c_str() + 1, body.size() - 1)));
	return body + tail;
}

using NmeaTest = DriverTest<GPSDriverNMEA>;

const std::string kGga = "$GPGGA,123519.00,4723.86452,N,00832.73564,E,1,08,0.9,488.0,M,47.4,M,,";
const std::string kRmc = "$GPRMC,123519.00,A,4723.86452,N,00832.73564,E,10.0,90.0,010626,,,A";
} // namespace

TEST_F(NmeaTest, GgaAndRmcMakeAnEpoch)
{
	EXPECT_EQ(feed(nmea(kGga)), 0);
	EXPECT_EQ(feed(nmea(kRmc)), 1);
	EXPECT_NEAR(gps.latitude_deg, 47.0 + 23.86452 / 60.0, 1e-9);
	EXPECT_NEAR(gps.longitude_deg, 8.0 + 32.73564 / 60.0, 1e-9);
	EXPECT_NEAR(gps.altitude_msl_m, 488.0, 1e-9);
	EXPECT_NEAR(gps.altitude_ellipsoid_m, 535.4, 1e-9);
	EXPECT_EQ(gps.fix_type, 3);
	EXPECT_EQ(gps.satellites_used, 8);
	EXPECT_NEAR(gps.hdop, 0.9f, 1e-6f);
	EXPECT_NEAR(gps.vel_m_s, 5.144444f, 1e-4f);
	EXPECT_NEAR(gps.vel_n_m_s, 0.f, 1e-4f);
	EXPECT_NEAR(gps.vel_e_m_s, 5.144444f, 1e-4f);
	EXPECT_NEAR(gps.cog_rad, float(M_PI / 2), 1e-6f);
	EXPECT_TRUE(gps.vel_ned_valid);
	// 2026-06-01 12:35:19 UTC
	EXPECT_EQ(gps.time_utc_usec, 1780317319ull * 1000000ull);
	ASSERT_EQ(peer.clocks.size(), 1u);
	EXPECT_EQ(peer.clocks[0].tv_sec, 1780317319);

	// the same time again is no new epoch; the next second is
	EXPECT_EQ(feed(nmea(kGga) + nmea(kRmc)), 0);
	EXPECT_EQ(feed(nmea("$GPGGA,123520.00,4723.86452,S,00832.73564,W,1,08,0.9,488.0,M,47.4,M,,") +
		       nmea("$GPRMC,123520.00,A,4723.86452,S,00832.73564,W,10.0,270.0,010626,,,A")), 1);
	EXPECT_LT(gps.latitude_deg, 0.0);
	EXPECT_LT(gps.longitude_deg, 0.0);
	EXPECT_NEAR(gps.cog_rad, -float(M_PI / 2), 1e-6f);
	EXPECT_EQ(peer.clocks.size(), 1u) << "the clock is set once";
}

TEST_F(NmeaTest, FixTypeFromGgaQualityAndRmcStatus)
{
	const struct {
		int quality;
		uint8_t fix_type;
	} cases[] = {{0, 0}, {1, 3}, {2, 4}, {4, 6}, {5, 5}, {6, 8}};

	for (const auto &c : cases) {
		feed(nmea("$GPGGA,123519.00,4723.86452,N,00832.73564,E," + std::to_string(c.quality) + ",08,0.9,488.0,M,47.4,M,,"));
		EXPECT_EQ(gps.fix_type, c.fix_type) << "quality " << c.quality;
	}

	// status V: no fix, but course and time still come through; no clock from it
	feed(nmea("$GPRMC,101010.00,V,4723.86452,N,00832.73564,E,0.0,45.0,020626,,,N"));
	EXPECT_EQ(gps.fix_type, 0);
	EXPECT_NEAR(gps.cog_rad, float(M_PI / 4), 1e-6f);
	EXPECT_EQ(gps.time_utc_usec, (1780315200ull + 86400 - 12 * 3600 + 10 * 3600 + 10 * 60 + 10) * 1000000ull);
	EXPECT_TRUE(peer.clocks.empty());
}

TEST_F(NmeaTest, FieldCountsAndFraming)
{
	// GST needs exactly 8 commas, GSA at least 17, HDT exactly 2
	feed(nmea("$GPGST,123519.00,0.5,1.0,0.8,30.0,3.0,4.0,6.0"));
	EXPECT_FLOAT_EQ(gps.eph, 5.f);
	EXPECT_FLOAT_EQ(gps.epv, 6.f);
	feed(nmea("$GPGST,123519.00,0.5,1.0,0.8,30.0,9.0,9.0,9.0,1"));
	EXPECT_FLOAT_EQ(gps.eph, 5.f) << "a GST with an extra field is ignored";
	feed(nmea("$GNGSA,A,3,01,02,03,04,05,06,07,08,,,,,1.8,1.1,1.4,1"));
	EXPECT_FLOAT_EQ(gps.hdop, 1.1f);
	EXPECT_FLOAT_EQ(gps.vdop, 1.4f);
	feed(nmea("$GNGSA,A,3,01,02,03,04,05,06,07,08,,,,,1.8,,"));
	EXPECT_FLOAT_EQ(gps.hdop, 99.9f);
	feed(nmea("$GPHDT,45.0,T"));
	EXPECT_NEAR(gps.heading, float(M_PI / 4), 1e-6f);
	EXPECT_TRUE(std::isnan(gps.heading_accuracy));

	// a bad checksum, a lower-case checksum, an overlong sentence and a restart by '$'
	std::string bad = nmea("$GPHDT,90.0,T");
	bad[bad.size() - 3] = bad[bad.size() - 3] == '0' ? '1' : '0';
	feed(bad);
	EXPECT_NEAR(gps.heading, float(M_PI / 4), 1e-6f);
	feed("$GPHDT,90.0,T*0f\r\n");
	EXPECT_NEAR(gps.heading, float(M_PI / 4), 1e-6f);
	feed(nmea("$GPHDT,90.0,T" + std::string(1100, ' ')));
	EXPECT_NEAR(gps.heading, float(M_PI / 4), 1e-6f);
	feed("$GPHDT,12" + nmea("$GPHDT,90.0,T"));
	EXPECT_NEAR(gps.heading, float(M_PI / 2), 1e-6f);
}

TEST_F(NmeaTest, GsvFillsAtMost40EntriesAndCountsWhatItDecoded)
{
	// 60 satellites in 15 sentences
	int handled = 0;

	for (int n = 1; n <= 15; ++n) {
		std::string s = "$GPGSV,15," + std::to_string(n) + ",60";

		for (int j = 0; j < 4; ++j) {
			const int prn = 4 * (n - 1) + j + 1;
			s += "," + std::to_string(prn) + ",45,350," + std::to_string(prn % 2 ? 40 : 0);
		}

		handled |= feed(nmea(s));
	}

	EXPECT_EQ(handled & 2, 2);
	EXPECT_EQ(sat.count, 40);
	EXPECT_EQ(sat.svid[39], 40);
	EXPECT_EQ(sat.used[0], 1);
	EXPECT_EQ(sat.used[1], 0);
	EXPECT_EQ(sat.azimuth[0], 350 * 255 / 360);

	// a group of 3 satellites counts 3, not 40
	EXPECT_EQ(feed(nmea("$GAGSV,1,1,03,05,10,100,30,07,20,200,31,09,30,300,32")), 2);
	EXPECT_EQ(sat.count, 3);
	EXPECT_EQ(sat.svid[2], 9);
	EXPECT_EQ(sat.snr[2], 32);

	// a message number beyond the total is ignored
	EXPECT_EQ(feed(nmea("$GPGSV,1,2,03,05,10,100,30")), 0);
}

TEST_F(NmeaTest, UnicoreHeadingAndAgrica)
{
	const std::string head = "#UNIHEADINGA,97,GPS,FINE,2190,365174000,0,0,18,15;SOL_COMPUTED,NARROW_INT,";

	// standard deviation 0: nothing changes
	gps.heading = NAN;
	feed(unicore(head + "1.5,90.0,0.5,0.0,0.0,0.0,\"999\",28,21,21,18,0,01,00,c3"));
	EXPECT_TRUE(std::isnan(gps.heading));
	// heading 90 deg: the baseline points the other way, 270 deg, wrapped to -90
	feed(unicore(head + "1.5,90.0,0.5,0.0,0.2,0.0,\"999\",28,21,21,18,0,01,00,c3"));
	EXPECT_NEAR(gps.heading, -float(M_PI / 2), 1e-5f);
	EXPECT_NEAR(gps.heading_accuracy, 0.2f * float(M_PI) / 180.f, 1e-6f);

	// a wrong CRC changes nothing
	std::string bad = unicore(head + "1.5,10.0,0.5,0.0,0.2,0.0,\"999\",28,21,21,18,0,01,00,c3");
	bad[20] = 'X';
	feed(bad);
	EXPECT_NEAR(gps.heading, -float(M_PI / 2), 1e-5f);

	// AGRICA: velocity with its accuracy; RMC and VTG then leave position and velocity alone
	std::string agrica = "#AGRICA,68,GPS,FINE,2190,365174000,0,0,18,38;";

	for (int i = 0; i < 22; ++i) { agrica += "0,"; }

	agrica += "5.0,3.0,4.0,-1.0,0.1,0.2,0.2,0,0";
	feed(unicore(agrica));
	EXPECT_FLOAT_EQ(gps.vel_m_s, 5.f);
	EXPECT_FLOAT_EQ(gps.vel_n_m_s, 3.f);
	EXPECT_FLOAT_EQ(gps.vel_e_m_s, 4.f);
	EXPECT_FLOAT_EQ(gps.vel_d_m_s, 1.f);
	EXPECT_NEAR(gps.s_variance_m_s, 0.03f, 1e-6f);
	EXPECT_NEAR(gps.cog_rad, atan2f(4.f, 3.f), 1e-6f);
	EXPECT_NE(peer.written.find("UNIHEADINGA COM1 0.2\r\n"), std::string::npos) << "output requested";
	gps.latitude_deg = 1.0;
	feed(nmea(kRmc) + nmea("$GPVTG,10.0,T,,M,20.0,N,37.0,K,A"));
	EXPECT_EQ(gps.latitude_deg, 1.0);
	EXPECT_FLOAT_EQ(gps.vel_m_s, 5.f);
}

TEST_F(NmeaTest, PositionsCountedAcrossMidnight)
{
	EXPECT_EQ(feed(nmea("$GPGGA,235959.00,4723.86452,N,00832.73564,E,1,08,0.9,488.0,M,47.4,M,,") +
		       nmea("$GPRMC,235959.00,A,4723.86452,N,00832.73564,E,0.0,0.0,010626,,,A")), 1);
	EXPECT_EQ(feed(nmea("$GPGGA,000000.00,4723.86452,N,00832.73564,E,1,08,0.9,488.0,M,47.4,M,,") +
		       nmea("$GPRMC,000000.00,A,4723.86452,N,00832.73564,E,0.0,0.0,020626,,,A")), 1);
}

TEST_F(NmeaTest, GarbageNeverDecodes)
{
	std::string junk;
	uint32_t x = 12345;

	for (int i = 0; i < 200000; ++i) {
		x = x * 1103515245u + 12345u;
		junk.push_back(char(x >> 24));
	}

	EXPECT_EQ(feed(junk) & 1, 0);
}

TEST_F(NmeaTest, VtgAfterRmcStartsNoEpoch)
{
	const std::string vtg = nmea("$GPVTG,90.0,T,,M,10.0,N,18.5,K,A");
	EXPECT_EQ(feed(nmea(kGga) + nmea(kRmc) + vtg), 1);
	// the next GGA alone is half an epoch: it must not be paired with the last epoch's velocity and time
	EXPECT_EQ(feed(nmea("$GPGGA,123520.00,4723.86452,N,00832.73564,E,1,08,0.9,488.0,M,47.4,M,,")), 0);
	// a receiver without RMC: GGA then VTG
	EXPECT_EQ(feed(vtg), 1);
}
