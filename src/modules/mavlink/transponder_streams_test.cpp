// The uAvionix transponder's configuration and dynamic report, and the relay of traffic reports.

#include <gtest/gtest.h>

#include "streams/transponder_streams.h"

#include <lib/parameters/test_support/param_test_helpers.h>
#include <vidi/topics/event.h>

#include <memory>
#include <string>

namespace
{

using Dynamic = MavlinkStreamUavionixAdsbOutDynamic;

TEST(UavionixAdsbOutDynamic, UnitsAndGroundState)
{
	sensor_gps_s gps{};
	// Microseconds, cut to whole seconds in the message: 1767052800123456 gives 1767052800.
	gps.time_utc_usec = 1767052800123456ull;
	gps.latitude_deg = 47.3977419;
	gps.longitude_deg = -8.5455938;
	// 535.2126 m is 535212.6 mm and must come out as 535213, so the altitude is rounded, not
	// truncated.
	gps.altitude_ellipsoid_m = 535.2126;
	gps.eph = 1.25f;
	gps.epv = 2.5f;
	gps.s_variance_m_s = 0.4f;
	gps.vel_n_m_s = 3.5f;
	gps.vel_e_m_s = -1.25f;
	// Down is positive here and up is positive in the message, so -2 m/s becomes +200 cm/s in
	// velVert.
	gps.vel_d_m_s = -2.f;
	gps.fix_type = 3;
	gps.satellites_used = 14;
	vehicle_air_data_s air{};
	air.baro_pressure_pa = 95412.7f;

	const mav::uavionix_adsb_out_dynamic_s disarmed = Dynamic::build(gps, air, false, 1200, 0);
	EXPECT_EQ(disarmed.utcTime, 1767052800u);
	EXPECT_EQ(disarmed.gpsLat, 473977419);
	EXPECT_EQ(disarmed.gpsLon, -85455938);
	EXPECT_EQ(disarmed.gpsAlt, 535213);
	EXPECT_EQ(disarmed.baroAltMSL, 954);
	// The three accuracies differ in scale: 1.25 m becomes 1250 mm, 2.5 m becomes 250 cm and 0.4
	// m/s becomes 400 mm/s.
	EXPECT_EQ(disarmed.accuracyHor, 1250u);
	EXPECT_EQ(disarmed.accuracyVert, 250);
	EXPECT_EQ(disarmed.accuracyVel, 400);
	EXPECT_EQ(disarmed.velVert, 200);
	EXPECT_EQ(disarmed.velNS, 350);
	EXPECT_EQ(disarmed.VelEW, -125);
	// The fix and speeds are the same in both reports, so the arming flag alone moves state from 8
	// to 0.
	EXPECT_EQ(disarmed.state, 8);
	EXPECT_EQ(disarmed.squawk, 1200);
	EXPECT_EQ(disarmed.gpsFix, 3);
	EXPECT_EQ(disarmed.numSats, 14);

	const mav::uavionix_adsb_out_dynamic_s armed = Dynamic::build(gps, air, true, 7700, 1);
	EXPECT_EQ(armed.state, 0);
	EXPECT_EQ(armed.squawk, 7700);
	EXPECT_EQ(armed.emergencyStatus, 1);

	// nothing received yet
	const mav::uavionix_adsb_out_dynamic_s empty = Dynamic::build(sensor_gps_s{}, vehicle_air_data_s{}, false, 1200, 0);
	EXPECT_EQ(empty.gpsLat, 0);
	EXPECT_EQ(empty.gpsFix, 0);
	EXPECT_EQ(empty.state, 8);
}

using Cfg = MavlinkStreamUavionixAdsbOutCfg;

// Packs four characters into a parameter value, the first in the top byte: "KAV1" gives
// 0x4b415631. The array of 5 includes the terminator. The uint8_t casts keep a byte of 0x80 or
// more from being sign-extended over its neighbours.
constexpr int32_t word(const char (&c)[5])
{
	return int32_t(uint32_t(uint8_t(c[0])) << 24 | uint32_t(uint8_t(c[1])) << 16 | uint32_t(uint8_t(c[2])) << 8
		       | uint32_t(uint8_t(c[3])));
}

TEST(UavionixAdsbOutCfg, CallsignCharacters)
{
	// Zero bytes end the text early, and two zero words are a valid empty callsign. One bad
	// character rejects all eight and leaves an empty string. 0xc1 is 'A' with the top bit set, so
	// a check on seven bits would let it through; its literal is split because B, C and D would
	// otherwise be read as more hex digits.
	struct Case { int32_t w1, w2; bool valid; const char *text; } cases[] = {
		{word("KAV1"), word("23 Z"), true, "KAV123 Z"},
		{word("AB\0\0"), 0, true, "AB"},
		{0, 0, true, ""},
		{word("KAv1"), word("2345"), false, ""},
		{word("KAV1"), word("234-"), false, ""},
		{word("\xc1" "BCD"), word("1234"), false, ""},
	};

	for (const Case &c : cases) {
		char out[9];
		// Filled with a nonzero byte so that the checks pass only if callsign() itself writes the
		// terminators, in the rejected cases too.
		memset(out, 'x', sizeof(out));
		EXPECT_EQ(Cfg::callsign(c.w1, c.w2, out), c.valid) << c.text;
		EXPECT_EQ(std::string(out), c.text);
		EXPECT_EQ(out[8], '\0');
	}
}

// The parameter store outlives a test, so it is reset before and after each one to keep values
// from leaking into the next.
class UavionixAdsbOutCfgParams : public ::testing::Test
{
protected:
	void SetUp() override
	{
		param_test::start();
		param_test::reset_store();
	}
	void TearDown() override { param_test::reset_store(); }

	// The configuration of a stream created now, and the events it sent.
	mav::uavionix_adsb_out_cfg_s create(std::vector<uint32_t> &events)
	{
		// Subscribed before the stream exists, since the events looked for are sent while it is
		// being created.
		vIDI::Subscription sub{ORB_ID(event)};
		sub.subscribe();
		std::unique_ptr<MavlinkStream> stream(Cfg::new_instance(nullptr));
		// Copied out by value, because the stream is destroyed when this function returns. No
		// Mavlink instance is needed to read the message.
		const mav::uavionix_adsb_out_cfg_s msg = static_cast<Cfg *>(stream.get())->message();
		event_s e;

		while (sub.update(&e)) {
			events.push_back(e.id);
		}

		return msg;
	}
};

TEST_F(UavionixAdsbOutCfgParams, ReadAtCreation)
{
	ASSERT_EQ(param_test::set_int("ADSB_ICAO_ID", 0xabcdef), 0);
	ASSERT_EQ(param_test::set_int("ADSB_EMIT_TYPE", 7), 0);
	ASSERT_EQ(param_test::set_int("ADSB_LEN_WIDTH", 3), 0);
	ASSERT_EQ(param_test::set_int("ADSB_GPS_OFF_LAT", 2), 0);
	ASSERT_EQ(param_test::set_int("ADSB_GPS_OFF_LON", 1), 0);
	ASSERT_EQ(param_test::set_int("ADSB_CALLSIGN_1", word("KAV1")), 0);
	ASSERT_EQ(param_test::set_int("ADSB_CALLSIGN_2", word("2345")), 0);
	ASSERT_EQ(param_test::set_float("FW_AIRSPD_STALL", 7.5f), 0);
	std::vector<uint32_t> events;
	const mav::uavionix_adsb_out_cfg_s msg = create(events);
	EXPECT_EQ(msg.ICAO, 0xabcdefu);
	EXPECT_EQ(msg.emitterType, 7);
	EXPECT_EQ(msg.aircraftSize, 3);
	EXPECT_EQ(msg.gpsOffsetLat, 2);
	EXPECT_EQ(msg.gpsOffsetLon, 1);
	// 7.5 m/s in cm/s.
	EXPECT_EQ(msg.stallSpeed, 750);
	EXPECT_EQ(msg.rfSelect, 2);
	EXPECT_EQ(std::string(msg.callsign, 8), "KAV12345");
	EXPECT_EQ(msg.callsign[8], '\0');
	EXPECT_TRUE(events.empty());

	// a later change waits for the next stream
	ASSERT_EQ(param_test::set_int("ADSB_CALLSIGN_2", word("23x5")), 0);
	// create() appends to the vector, so old entries would be counted again.
	events.clear();
	const mav::uavionix_adsb_out_cfg_s bad = create(events);
	// The lowercase x in the second word empties the whole callsign, including the first word,
	// which is still valid.
	EXPECT_EQ(bad.callsign[0], '\0');
	EXPECT_EQ(bad.ICAO, 0xabcdefu) << "the rest goes out all the same";
	ASSERT_EQ(events.size(), 1u);
	EXPECT_EQ(events[0], 25536371u);
}

TEST(AdsbVehicle, RelaysMarkedReportsOfOtherLinks)
{
	transponder_report_s r{};
	r.icao_address = 0x4b1234;
	r.lat = 47.40123456;
	r.lon = -8.55123456;
	r.altitude = 1234.567f;
	r.heading = 1.5f;
	r.hor_velocity = 51.25f;
	r.ver_velocity = -2.5f;
	r.squawk = 7000;
	r.altitude_type = 1;
	// Nine bytes: eight characters, padded with two spaces, and the terminator.
	memcpy(r.callsign, "SWR123  ", 9);
	r.emitter_type = 3;
	r.tslc = 9;
	r.flags = transponder_report_s::KAV_ADSB_FLAGS_RETRANSLATE | 0x1f | 0x80;
	mav::adsb_vehicle_s msg{};

	ASSERT_TRUE(MavlinkStreamAdsbVehicle::build(r, 0, msg));
	EXPECT_EQ(msg.ICAO_address, 0x4b1234u);
	// Truncated toward zero: 474012345.6 gives 474012345, and the longitude -85512345.6 gives
	// -85512345.
	EXPECT_EQ(msg.lat, 474012345);
	EXPECT_EQ(msg.lon, -85512345);
	EXPECT_EQ(msg.altitude, 1234567);
	// 1.5 rad is 85.94 degrees, sent in hundredths of a degree.
	EXPECT_EQ(msg.heading, 8594);
	EXPECT_EQ(msg.hor_velocity, 5125);
	EXPECT_EQ(msg.ver_velocity, -250);
	EXPECT_EQ(msg.squawk, 7000);
	EXPECT_EQ(msg.altitude_type, 1);
	EXPECT_EQ(std::string(msg.callsign), "SWR123  ");
	EXPECT_EQ(msg.emitter_type, 3);
	// The 9 set in the report is not carried over.
	EXPECT_EQ(msg.tslc, 0);
	EXPECT_EQ(msg.flags, 0x1f) << "the valid bits alone";

	// came in on link 0: relayed by link 1, not echoed by link 0
	r.source_link = 1;
	EXPECT_TRUE(MavlinkStreamAdsbVehicle::build(r, 1, msg));
	EXPECT_FALSE(MavlinkStreamAdsbVehicle::build(r, 0, msg));

	// not marked for retransmission
	r.source_link = 0;
	// The link numbers are those of the first call, which passed, so the missing mark alone makes
	// build() refuse.
	r.flags = 0x1f;
	EXPECT_FALSE(MavlinkStreamAdsbVehicle::build(r, 0, msg));

	// fields beyond their ranges saturate, NaN gives 0
	r.flags = transponder_report_s::KAV_ADSB_FLAGS_RETRANSLATE | 0xf;
	r.lat = NAN;
	r.lon = 1e12;
	r.altitude = -1e30f;
	r.heading = INFINITY;
	r.hor_velocity = -5.f;
	r.ver_velocity = 1e9f;
	// Values out of range do not stop the relay. The negative ground speed ends at 0 because its
	// field is unsigned, while the vertical speed, 1e11 cm/s, stops at the signed 16-bit maximum.
	ASSERT_TRUE(MavlinkStreamAdsbVehicle::build(r, 0, msg));
	EXPECT_EQ(msg.lat, 0);
	EXPECT_EQ(msg.lon, INT32_MAX);
	EXPECT_EQ(msg.altitude, INT32_MIN);
	EXPECT_EQ(msg.heading, UINT16_MAX);
	EXPECT_EQ(msg.hor_velocity, 0);
	EXPECT_EQ(msg.ver_velocity, INT16_MAX);
}

} // namespace
