// The uAvionix transponder's dynamic report from the GNSS, air data and arming state.

#include <gtest/gtest.h>

#include "streams/transponder_streams.h"

namespace
{

using Dynamic = MavlinkStreamUavionixAdsbOutDynamic;

TEST(UavionixAdsbOutDynamic, UnitsAndGroundState)
{
	sensor_gps_s gps{};
	gps.time_utc_usec = 1767052800123456ull;
	gps.latitude_deg = 47.3977419;
	gps.longitude_deg = -8.5455938;
	gps.altitude_ellipsoid_m = 535.2126;
	gps.eph = 1.25f;
	gps.epv = 2.5f;
	gps.s_variance_m_s = 0.4f;
	gps.vel_n_m_s = 3.5f;
	gps.vel_e_m_s = -1.25f;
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
	EXPECT_EQ(disarmed.accuracyHor, 1250u);
	EXPECT_EQ(disarmed.accuracyVert, 250);
	EXPECT_EQ(disarmed.accuracyVel, 400);
	EXPECT_EQ(disarmed.velVert, 200);
	EXPECT_EQ(disarmed.velNS, 350);
	EXPECT_EQ(disarmed.VelEW, -125);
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

} // namespace
