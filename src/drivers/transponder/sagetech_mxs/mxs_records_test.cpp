// What the driver makes of its parameters and the own fix, what it makes of the reports, and the rules
// of the traffic list.

#include <gtest/gtest.h>

#include "mxs_records.h"
#include "traffic_list.h"

#include <cmath>
#include <cstring>
#include <string>

namespace
{

TEST(MxsRecords, Squawk)
{
	const struct {
		int32_t code;
		bool valid;
		uint16_t sent;
	} cases[] {{1200, true, 640}, {7777, true, 4095}, {0, true, 0}, {7, true, 7}, {1280, false, 4095}, {1290, false, 4095},
		{8000, false, 4095}, {-1, false, 4095}, {17777, false, 4095}};

	for (const auto &c : cases) {
		EXPECT_EQ(mxs::squawk_valid(c.code), c.valid) << c.code;
		EXPECT_EQ(mxs::squawk_octal(c.code), c.sent) << c.code;
	}
}

TEST(MxsRecords, EmitterBaudAndMode)
{
	const uint8_t codes[] {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x10, 0x11, 0x12, 0x13, 0x14, 0x10, 0x16, 0x17,
			       0x20, 0x21, 0x22, 0x23, 0x30};

	for (int type = 0; type <= 20; type++) {
		EXPECT_EQ(mxs::emitter_code(type), codes[type]) << type;
	}

	EXPECT_EQ(mxs::emitter_code(99), 0x30);
	EXPECT_EQ(mxs::emitter_type(0x10), 8);
	EXPECT_EQ(mxs::emitter_type(0x16), 14);
	EXPECT_EQ(mxs::emitter_type(0x23), 19);
	EXPECT_EQ(mxs::emitter_type(0x15), 20);
	EXPECT_EQ(mxs::emitter_type(0x08), 20);
	EXPECT_EQ(mxs::emitter_type(36), 20);

	const uint32_t rates[] {38400, 600, 4800, 9600, 57600, 57600, 115200, 230400, 19200, 460800, 921600};

	for (int i = 0; i < 11; i++) {
		EXPECT_EQ(mxs::baud_of_index(i), rates[i]);
	}

	EXPECT_EQ(mxs::baud_of_index(11), 57600u);
	EXPECT_EQ(mxs::baud_of_index(-1), 57600u);

	EXPECT_EQ(mxs::parse_op_mode("off"), 0);
	EXPECT_EQ(mxs::parse_op_mode("1"), 1);
	EXPECT_EQ(mxs::parse_op_mode("stby"), 2);
	EXPECT_EQ(mxs::parse_op_mode("alt"), 3);
	EXPECT_EQ(mxs::parse_op_mode("4"), -1);
	EXPECT_EQ(mxs::parse_op_mode("standby"), -1);
}

TEST(MxsRecords, GpsMessageOfAFix)
{
	sensor_gps_s gps{};
	gps.latitude_deg = 47.3977423;
	gps.longitude_deg = -8.5455941;
	gps.altitude_ellipsoid_m = 536.5;
	gps.vel_m_s = 5.f;
	gps.cog_rad = -1.f;   // 302.7042204 degrees
	gps.fix_type = 3;
	gps.eph = 0.8f;
	gps.epv = -1.f;
	gps.s_variance_m_s = 0.5f;
	gps.time_utc_usec = (uint64_t(20000) * 86400 + 13 * 3600 + 5 * 60 + 9) * 1000000 + 123456;

	mxs::Gps g;
	mxs::gps_record(g, gps);
	// 47 deg 23.864538 min; 8 deg 32.735646 min
	EXPECT_STREQ(g.lat, "4723.86453");
	EXPECT_STREQ(g.lon, "00832.73564");
	EXPECT_TRUE(g.lat_north);
	EXPECT_FALSE(g.lon_east);
	EXPECT_STREQ(g.speed, "009.71");
	EXPECT_STREQ(g.track, "302.7042");
	EXPECT_STREQ(g.time_of_fix, "130509.123");
	EXPECT_FALSE(g.gps_invalid);
	EXPECT_FLOAT_EQ(g.height, 536.5f);
	EXPECT_FLOAT_EQ(g.hpl, 38000.f);
	EXPECT_FLOAT_EQ(g.hfom, 0.8f);
	EXPECT_FLOAT_EQ(g.vfom, 0.f);
	EXPECT_EQ(g.nacv, 3);

	const struct {
		float s;
		uint8_t nacv;
	} nacv[] {{-1.f, 0}, {0.f, 4}, {0.29f, 4}, {0.3f, 3}, {1.f, 2}, {3.f, 1}, {9.9f, 1}, {10.f, 0}, {NAN, 0}};

	for (const auto &c : nacv) {
		gps.s_variance_m_s = c.s;
		mxs::gps_record(g, gps);
		EXPECT_EQ(g.nacv, c.nacv) << c.s;
	}

	gps.fix_type = 1;
	mxs::gps_record(g, gps);
	EXPECT_TRUE(g.gps_invalid);
}

TEST(MxsRecords, OperatingFromTheFix)
{
	sensor_gps_s gps{};
	gps.vel_ned_valid = true;
	gps.vel_d_m_s = -2.f;      // climbing
	gps.cog_rad = -0.5f;
	gps.vel_m_s = 10.f;
	mxs::Operating op{};
	mxs::operating_from_gps(op, gps);
	EXPECT_TRUE(op.climb_valid && op.heading_valid && op.airspeed_valid);
	EXPECT_EQ(op.climb_rate, 393);
	EXPECT_NEAR(op.heading, 360.0 - 0.5 * 180.0 / M_PI, 1e-4);
	EXPECT_EQ(op.airspeed, 19);

	// without a valid velocity the climb rate is sent as not valid (0x8000)
	gps.vel_ned_valid = false;
	mxs::operating_from_gps(op, gps);
	EXPECT_FALSE(op.climb_valid || op.heading_valid || op.airspeed_valid);
	uint8_t f[mxs::kOperatingLen];
	mxs::encode_operating(f, op, 1);
	EXPECT_EQ(f[10], 0x80);
	EXPECT_EQ(f[11], 0x00);
}

TEST(MxsRecords, ReportsFromStateVectors)
{
	mxs::StateVector s{};
	s.type = mxs::StateVector::kAirborne;
	s.address = 0x123456;
	s.address_type = mxs::kSvrAdrIcao;
	s.validity = mxs::kSvrPosition | mxs::kSvrGeoAlt | mxs::kSvrBaroAlt | mxs::kSvrAirVel | mxs::kSvrVrateGeo;
	s.lat = 47.4;
	s.lon = 8.5;
	s.geo_alt = 1000.0;
	s.baro_alt = 900.0;
	s.vrate = 500;
	s.speed = 100.0;
	s.heading = 270.0;

	transponder_report_s r{};
	ASSERT_TRUE(mxs::report_from_state_vector(s, r));
	EXPECT_EQ(r.icao_address, 0x123456u);
	EXPECT_DOUBLE_EQ(r.lat, 47.4);
	EXPECT_FLOAT_EQ(r.altitude, 304.8f);
	EXPECT_EQ(r.altitude_type, 1);
	EXPECT_FLOAT_EQ(r.ver_velocity, 2.54f);
	EXPECT_FLOAT_EQ(r.hor_velocity, 51.4444f);
	EXPECT_NEAR(r.heading, 3 * M_PI / 2, 1e-5);
	EXPECT_EQ(r.flags, 1 | 2 | 4 | 8 | 256);

	// barometric when there is no geometric altitude
	s.validity = mxs::kSvrBaroAlt;
	r.flags |= transponder_report_s::KAV_ADSB_FLAGS_VALID_CALLSIGN;
	ASSERT_TRUE(mxs::report_from_state_vector(s, r));
	EXPECT_FLOAT_EQ(r.altitude, float(900.0 * 0.3048));
	EXPECT_EQ(r.altitude_type, 0);
	// what this report does not carry is no longer marked valid; the callsign stays
	EXPECT_EQ(r.flags, 2 | 16 | 256);

	// surface
	s.type = mxs::StateVector::kSurface;
	s.validity = mxs::kSvrSurfSpeed | mxs::kSvrSurfHeading;
	s.surface_speed = 10.0;
	s.surface_heading = 90.0;
	ASSERT_TRUE(mxs::report_from_state_vector(s, r));
	EXPECT_FLOAT_EQ(r.hor_velocity, 5.14444f);
	EXPECT_NEAR(r.heading, M_PI / 2, 1e-6);
	EXPECT_EQ(r.flags & (4 | 8), 4 | 8);

	for (uint8_t type : {1, 3, 5, 6}) {
		s.address_type = type;
		EXPECT_FALSE(mxs::report_from_state_vector(s, r)) << int(type);
	}
}

TEST(MxsRecords, CallsignsFromModeStatus)
{
	mxs::ModeStatus m{};
	m.has_callsign = true;
	strcpy(m.callsign, "ABC12");
	transponder_report_s r{};
	mxs::report_from_mode_status(m, r);
	EXPECT_STREQ(r.callsign, "ABC12   ");
	EXPECT_EQ(r.flags, 16 | 256);

	m.callsign[0] = '\0';
	mxs::report_from_mode_status(m, r);
	EXPECT_EQ(r.flags, 256);
}

// A report at distance north_m north of the own position (47 N, 8 E), with position and altitude.
transponder_report_s at(uint32_t icao, double north_m, uint16_t flags = 1 | 2)
{
	transponder_report_s r{};
	r.icao_address = icao;
	r.lat = 47.0 + north_m / 111195.0;
	r.lon = 8.0;
	r.flags = flags;
	return r;
}

TEST(TrafficList, Rules)
{
	constexpr double kLat = 47.0, kLon = 8.0;
	constexpr uint32_t kSpecial = 900;

	struct Step {
		const char *what;
		transponder_report_s report;
		double own_lat;
		bool published;
		std::vector<uint32_t> listed;   // in list order
	};

	// a list of three: appended while there is room, replaced by icao, the furthest one replaced by a
	// nearer new one, never the special one, nothing replaced without an own position, and removed by a
	// report with neither position nor altitude (the last entry moves into its place)
	const Step steps[] {
		{"append", at(1, 1000), kLat, true, {1}},
		{"append special far away", at(kSpecial, 9000), kLat, true, {1, kSpecial}},
		{"append", at(3, 3000), kLat, true, {1, kSpecial, 3}},
		{"same icao overwrites", at(1, 500), kLat, true, {1, kSpecial, 3}},
		{"full: nearer than the furthest (not the special one)", at(4, 2000), kLat, true, {1, kSpecial, 4}},
		{"full: farther than all but the special one", at(5, 5000), kLat, true, {1, kSpecial, 4}},
		{"full: no own position, nothing replaced", at(6, 10), 0.0, true, {1, kSpecial, 4}},
		{"altitude only keeps it", at(4, 2000, 2), kLat, true, {1, kSpecial, 4}},
		{"neither position nor altitude removes", at(1, 0, 8), kLat, false, {4, kSpecial}},
		{"unknown and placeless: nothing", at(77, 0, 4), kLat, false, {4, kSpecial}},
		{"room again", at(7, 4000), kLat, true, {4, kSpecial, 7}},
		{"full: the furthest is 7", at(8, 100), kLat, true, {4, kSpecial, 8}},
	};

	TrafficList list;
	ASSERT_EQ(list.allocate(3), 0);
	list.set_special(kSpecial);

	for (const Step &s : steps) {
		EXPECT_EQ(list.update(s.report, s.own_lat, s.own_lat == 0.0 ? 0.0 : kLon), s.published) << s.what;
		std::vector<uint32_t> listed;

		for (int i = 0; i < list.count(); i++) {
			listed.push_back(list.at(i).icao_address);
		}

		EXPECT_EQ(listed, s.listed) << s.what;
	}
}

TEST(TrafficList, RemovalForgetsAFurthestIndexThatMoved)
{
	// the remembered furthest aircraft sat last and moves into the removed place: a stale index
	// would let the next report replace whatever sits there now
	TrafficList list;
	ASSERT_EQ(list.allocate(3), 0);
	list.update(at(1, 100), 47.0, 8.0);
	list.update(at(2, 200), 47.0, 8.0);
	list.update(at(3, 3000), 47.0, 8.0);
	list.update(at(4, 5000), 47.0, 8.0);   // full and farther than all: the furthest (3, index 2) is remembered
	list.update(at(1, 0, 0), 47.0, 8.0);   // removes 1: 3 moves from index 2 to index 0
	list.update(at(5, 50), 47.0, 8.0);     // room: appended at index 2
	list.update(at(6, 60), 47.0, 8.0);     // full: must replace 3 (the furthest), not 5 at the old index
	EXPECT_EQ(list.find(3), -1);
	EXPECT_NE(list.find(5), -1);
	EXPECT_NE(list.find(6), -1);
}

TEST(TrafficList, AllocationLimits)
{
	TrafficList list;
	EXPECT_EQ(list.allocate(0), -ENOMEM);
	EXPECT_EQ(list.size(), 0);
	EXPECT_EQ(list.allocate(50), 0);
	EXPECT_EQ(list.size(), 50);
}

} // namespace
