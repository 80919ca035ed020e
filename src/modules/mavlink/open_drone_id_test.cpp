// The Open Drone ID translations and the basic id, location and system messages.

#include <gtest/gtest.h>

#include "open_drone_id_translations.h"
#include "streams/open_drone_id_streams.h"

#include <cstring>
#include <string>

namespace
{

using namespace open_drone_id_translations;

TEST(OpenDroneId, UaTypeOfEveryMavType)
{
	// Several types share one class: the rotorcraft 2, 3, 4, 13, 14 and 15 all give 2. The value
	// 255 gives 15, the same as the generic type 0, while types such as 5 and 6 give 0.
	struct Case { uint8_t mav_type; uint8_t ua_type; } cases[] = {
		{0, 15}, {1, 1}, {2, 2}, {3, 2}, {4, 2}, {5, 0}, {6, 0}, {7, 10}, {8, 8}, {9, 12}, {10, 14}, {11, 15},
		{12, 15}, {13, 2}, {14, 2}, {15, 2}, {16, 5}, {17, 7}, {18, 0}, {19, 4}, {22, 4}, {25, 4}, {26, 0},
		{27, 0}, {28, 11}, {29, 2}, {30, 0}, {35, 0}, {37, 11}, {42, 0}, {43, 15}, {255, 15},
	};

	for (const Case &c : cases) {
		EXPECT_EQ(odidTypeForMavType(c.mav_type), c.ua_type) << int(c.mav_type);
	}
}

TEST(OpenDroneId, AccuracyClassesAtTheirEdges)
{
	// One value is run through three separate scales. The lower edge belongs to the coarser class,
	// so 0.29 gives speed class 4 and 0.3 gives 3. The scales end at different points: speed drops
	// to 0 at 10, horizontal at 30 and vertical at 150.
	struct Case { float v; uint8_t speed, hor, ver; } cases[] = {
		{0.29f, 4, 12, 6}, {0.3f, 3, 12, 6}, {0.99f, 3, 12, 6}, {1.f, 2, 11, 5}, {2.99f, 2, 11, 5}, {3.f, 1, 10, 4},
		{9.99f, 1, 10, 4}, {10.f, 0, 9, 3}, {24.9f, 0, 9, 3}, {25.f, 0, 9, 2}, {29.9f, 0, 9, 2}, {30.f, 0, 0, 2},
		{44.9f, 0, 0, 2}, {45.f, 0, 0, 1}, {149.f, 0, 0, 1}, {150.f, 0, 0, 0},
	};

	for (const Case &c : cases) {
		EXPECT_EQ(odidSpeedAccForVariance(c.v), c.speed) << c.v;
		EXPECT_EQ(odidHorAccForEph(c.v), c.hor) << c.v;
		EXPECT_EQ(odidVerAccForEpv(c.v), c.ver) << c.v;
	}

	// Classes are steps of 100 ms, counted from 1: 250000 / 100000 + 1 is 3. Class 15 ends below
	// 1.5 s, and anything older is 0, unknown.
	struct Age { hrt_abstime us; uint8_t acc; } ages[] = {
		{0, 1}, {99999, 1}, {100000, 2}, {250000, 3}, {1499999, 15}, {1500000, 0}, {2000000, 0},
	};

	for (const Age &a : ages) {
		EXPECT_EQ(odidTimeForElapsed(a.us), a.acc) << a.us;
	}
}

TEST(OpenDroneId, BasicIdCarriesTheSerialNumber)
{
	vehicle_status_s status{};
	status.system_type = 2;
	const mav::open_drone_id_basic_id_s msg = MavlinkStreamOpenDroneIdBasicId::build(status);
	EXPECT_EQ(msg.id_type, 1);
	EXPECT_EQ(msg.ua_type, 2);
	// 20 characters and a terminator. The id field of the message is compared by length, since its
	// 20 bytes leave no room for one.
	char guid[21] {};
	board_get_kav_guid_formated(guid, sizeof(guid));
	EXPECT_EQ(std::string(reinterpret_cast<const char *>(msg.uas_id), 20), std::string(guid, 20));
	// Two empty buffers would also compare equal above, so the id must have some text.
	EXPECT_GT(strlen(guid), 0u);
	EXPECT_EQ(msg.target_system, 0);
	EXPECT_EQ(msg.id_or_mac[0], 0);
}

TEST(OpenDroneId, SystemPutsTheOperatorAtHome)
{
	sensor_gps_s gps{};
	gps.fix_type = 3;
	gps.altitude_msl_m = 488.0;
	gps.altitude_ellipsoid_m = 535.5;
	gps.time_utc_usec = 1767052800500000ull;
	home_position_s home{};
	home.lat = 47.3977419;
	home.lon = 8.5455938;
	home.alt = 490.f;
	home.valid_alt = true;
	home.valid_hpos = true;
	mav::open_drone_id_system_s msg{};
	ASSERT_TRUE(MavlinkStreamOpenDroneIdSystem::build(gps, home, msg));
	EXPECT_EQ(msg.operator_latitude, 473977419);
	EXPECT_EQ(msg.operator_longitude, 85455938);
	// Home is stored over sea level. The receiver's gap between ellipsoid and sea level, 535.5 -
	// 488.0 = 47.5 m, is added to its 490 m.
	EXPECT_FLOAT_EQ(msg.operator_altitude_geo, 537.5f);
	EXPECT_EQ(msg.area_count, 1);
	EXPECT_EQ(msg.area_ceiling, -1000.f);
	// -1000 marks an altitude as unknown.
	EXPECT_EQ(msg.area_floor, -1000.f);
	// The message counts whole seconds from the start of 2019 in UTC, which is 1546300800 in Unix
	// time; the half second is dropped.
	EXPECT_EQ(msg.timestamp, 1767052800u - 1546300800u);

	// no 3D fix, or a home without altitude or position: nothing
	gps.fix_type = 2;
	EXPECT_FALSE(MavlinkStreamOpenDroneIdSystem::build(gps, home, msg));
	// Each condition is restored before the next is broken, so every refusal has a single cause.
	gps.fix_type = 3;
	home.valid_alt = false;
	EXPECT_FALSE(MavlinkStreamOpenDroneIdSystem::build(gps, home, msg));
	home.valid_alt = true;
	home.valid_hpos = false;
	EXPECT_FALSE(MavlinkStreamOpenDroneIdSystem::build(gps, home, msg));
}

using Location = MavlinkStreamOpenDroneIdLocation;
// Far enough from 0 that the largest age used here, 10 s, can be subtracted without wrapping the
// unsigned time.
constexpr hrt_abstime kNow = 100000000;

// Baseline of a moving vehicle with a record 0.25 s old; the tests below change one aspect at a
// time from it.
sensor_gps_s moving_gps()
{
	sensor_gps_s gps{};
	gps.timestamp = kNow - 250000;
	gps.fix_type = 3;
	gps.latitude_deg = 47.39774196;
	gps.longitude_deg = -8.54559386;
	gps.altitude_msl_m = 488.6;
	gps.eph = 2.f;
	gps.epv = 4.f;
	gps.vel_ned_valid = true;
	gps.vel_n_m_s = 3.f;
	gps.vel_e_m_s = -4.f;
	gps.vel_d_m_s = 1.234f;
	gps.s_variance_m_s = 0.5f;
	gps.time_utc_usec = 1767054645678901ull;   // 1845.678 s after the full hour
	return gps;
}

TEST(OpenDroneId, LocationOfTheGnssRecord)
{
	const sensor_gps_s gps = moving_gps();
	mav::open_drone_id_location_s msg{};
	ASSERT_TRUE(Location::build({nullptr, nullptr, &gps, nullptr, nullptr, nullptr}, kNow, msg));
	// Rounded, not cut: 473977419.6 becomes 473977420, and the longitude is rounded away from zero
	// in the same way.
	EXPECT_EQ(msg.latitude, 473977420);
	EXPECT_EQ(msg.longitude, -85455939);
	// Taken from altitude_msl_m, as the ellipsoid altitude is left at 0, and rounded to a whole
	// metre.
	EXPECT_EQ(msg.altitude_geodetic, 489.f);
	// North 3 and east -4 give -53.13 degrees, which wraps to 306.87 and is rounded before the
	// scaling to hundredths.
	EXPECT_EQ(msg.direction, 30700) << "307 degrees, whole";
	EXPECT_EQ(msg.speed_horizontal, 500);
	// The record counts down as positive, the message up, so the sign turns.
	EXPECT_EQ(msg.speed_vertical, -123);
	EXPECT_EQ(msg.speed_accuracy, 3);
	EXPECT_EQ(msg.horizontal_accuracy, 11);
	EXPECT_EQ(msg.vertical_accuracy, 4);
	// Seconds since the last full hour, not since an epoch.
	EXPECT_NEAR(msg.timestamp, 1845.678f, 1e-3f);
	EXPECT_EQ(msg.timestamp_accuracy, 3) << "a record 0.25 s old";
	EXPECT_EQ(msg.status, 0);
	EXPECT_EQ(msg.height, -1000.f);
	EXPECT_EQ(msg.altitude_barometric, 0.f);
}

TEST(OpenDroneId, LocationEdgeCases)
{
	// Two kinds of limit must stay apart. Speeds that are too large are held at 25425 and 6200,
	// while NaN gives the unknown markers 36100, 25500 and 6300. A course of 359.7 degrees rounds
	// to 360, which is sent as 35999. A 2D fix keeps the position but loses the altitude, and
	// without a fix both are gone.
	struct Case {
		const char *what;
		float vn, ve, vd;
		uint8_t fix;
		hrt_abstime age;
		uint16_t direction, speed_h;
		int16_t speed_v;
		bool position;
		float altitude;
		uint8_t time_acc;
	} cases[] = {
		{"due north", 5.f, 0.f, 0.f, 3, 250000, 0, 500, 0, true, 489.f, 3},
		{"rounds to 360 degrees", 1.f, -0.005f, 0.f, 3, 250000, 35999, 100, 0, true, 489.f, 3},
		{"2D fix: no geodetic altitude", 0.f, 1.f, 0.f, 2, 250000, 9000, 100, 0, true, -1000.f, 3},
		{"no fix: no position", 0.f, -1.f, 0.f, 1, 250000, 27000, 100, 0, false, -1000.f, 3},
		{"too fast", 300.f, 0.f, -100.f, 3, 250000, 0, 25425, 6200, true, 489.f, 3},
		{"sinking too fast", 0.f, 0.f, 100.f, 3, 250000, 0, 0, -6200, true, 489.f, 3},
		{"2 s old: time unknown", 5.f, 0.f, 0.f, 3, 2000000, 0, 500, 0, true, 489.f, 0},
		{"velocity NaN", NAN, 0.f, 0.f, 3, 250000, 36100, 25500, 6300, true, 489.f, 3},
	};

	for (const Case &c : cases) {
		sensor_gps_s gps = moving_gps();
		gps.vel_n_m_s = c.vn;
		gps.vel_e_m_s = c.ve;
		gps.vel_d_m_s = c.vd;
		gps.fix_type = c.fix;
		gps.timestamp = kNow - c.age;
		mav::open_drone_id_location_s msg{};
		// The message goes out even without a fix, with the position fields left at 0.
		ASSERT_TRUE(Location::build({nullptr, nullptr, &gps, nullptr, nullptr, nullptr}, kNow, msg)) << c.what;
		EXPECT_EQ(msg.direction, c.direction) << c.what;
		EXPECT_EQ(msg.speed_horizontal, c.speed_h) << c.what;
		EXPECT_EQ(msg.speed_vertical, c.speed_v) << c.what;
		EXPECT_EQ(msg.latitude != 0, c.position) << c.what;
		EXPECT_EQ(msg.horizontal_accuracy != 0, c.position) << c.what;
		EXPECT_EQ(msg.altitude_geodetic, c.altitude) << c.what;
		EXPECT_EQ(msg.timestamp_accuracy, c.time_acc) << c.what;
	}

	// without velocity the speed fields stay unknown
	sensor_gps_s gps = moving_gps();
	// The velocity numbers stay finite in the record, so the flag alone makes the fields unknown,
	// including the accuracy.
	gps.vel_ned_valid = false;
	mav::open_drone_id_location_s msg{};
	ASSERT_TRUE(Location::build({nullptr, nullptr, &gps, nullptr, nullptr, nullptr}, kNow, msg));
	EXPECT_EQ(msg.direction, 36100);
	EXPECT_EQ(msg.speed_vertical, 6300);
	EXPECT_EQ(msg.speed_accuracy, 0);
}

TEST(OpenDroneId, LocationStatusAndStaleSources)
{
	vehicle_land_detected_s land{};
	// 9 s old and still accepted; the same record at 10 s counts for nothing further down.
	land.timestamp = kNow - 9000000;
	land.landed = true;
	vehicle_status_s status{};
	status.timestamp = kNow - 1000;
	status.arming_state = vehicle_status_s::ARMING_STATE_ARMED;
	vehicle_air_data_s air{};
	air.timestamp = kNow;
	air.baro_alt_meter = 502.5f;
	mav::open_drone_id_location_s msg{};

	// Armed but landed is reported as on the ground, so arming alone does not make the vehicle
	// airborne.
	ASSERT_TRUE(Location::build({&land, &status, nullptr, &air, nullptr, nullptr}, kNow, msg));
	EXPECT_EQ(msg.status, 1) << "on the ground";
	EXPECT_EQ(msg.altitude_barometric, 502.5f);
	land.landed = false;
	ASSERT_TRUE(Location::build({&land, &status, nullptr, nullptr, nullptr, nullptr}, kNow, msg));
	EXPECT_EQ(msg.status, 2) << "airborne";
	status.failsafe = true;
	ASSERT_TRUE(Location::build({&land, &status, nullptr, nullptr, nullptr, nullptr}, kNow, msg));
	EXPECT_EQ(msg.status, 3) << "a failsafe while armed";
	status.arming_state = vehicle_status_s::ARMING_STATE_DISARMED;
	ASSERT_TRUE(Location::build({&land, &status, nullptr, nullptr, nullptr, nullptr}, kNow, msg));
	EXPECT_EQ(msg.status, 2) << "a failsafe while disarmed is no emergency";

	// records 10 s old count for nothing: no message
	land.timestamp = status.timestamp = air.timestamp = kNow - 10000000;
	sensor_gps_s gps = moving_gps();
	gps.timestamp = kNow - 10000000;
	EXPECT_FALSE(Location::build({&land, &status, &gps, &air, nullptr, nullptr}, kNow, msg));
	// msg still held status 2 from the call before, so build resets the message to its defaults
	// even when it returns false.
	EXPECT_EQ(msg.status, 0);
	EXPECT_EQ(msg.latitude, 0);
	EXPECT_EQ(msg.direction, 36100);
	// 65535 is the marker for an unknown time.
	EXPECT_EQ(msg.timestamp, 65535.f);
	EXPECT_FALSE(Location::build({nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}, kNow, msg));
}

TEST(OpenDroneId, LocationHeightOverHome)
{
	home_position_s home{};
	home.alt = 488.25f;
	home.valid_alt = true;
	vehicle_local_position_s local{};
	local.timestamp = kNow - 500000;
	local.ref_alt = 488.5f;
	local.z = -10.f;
	local.z_valid = true;
	local.z_global = true;
	mav::open_drone_id_location_s msg{};

	// sent for a new local record alone
	ASSERT_TRUE(Location::build({nullptr, nullptr, nullptr, nullptr, &home, &local}, kNow, msg));
	// The local origin at 488.5 m less z of -10 gives 498.5 m, and home at 488.25 m leaves 10.25
	// m.
	EXPECT_FLOAT_EQ(msg.height, 10.25f);
	EXPECT_EQ(msg.height_reference, 0);

	// Each row breaks one condition of the passing case above. The height is the sole content of
	// this message, so losing it means that nothing is sent.
	struct Case { const char *what; bool valid_alt, z_valid, z_global; hrt_abstime age; bool home; } cases[] = {
		{"home without altitude", false, true, true, 500000, true},
		{"height invalid", true, false, true, 500000, true},
		{"height not global", true, true, false, 500000, true},
		{"local record 1 s old", true, true, true, 1000000, true},
		{"no home", true, true, true, 500000, false},
	};

	for (const Case &c : cases) {
		home.valid_alt = c.valid_alt;
		local.z_valid = c.z_valid;
		local.z_global = c.z_global;
		local.timestamp = kNow - c.age;
		EXPECT_FALSE(Location::build({nullptr, nullptr, nullptr, nullptr, c.home ? &home : nullptr, &local}, kNow, msg))
				<< c.what;
		// The height of 10.25 from the passing call must not survive in the reused message.
		EXPECT_EQ(msg.height, -1000.f) << c.what;
	}
}

} // namespace
