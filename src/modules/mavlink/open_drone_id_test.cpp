// The Open Drone ID translations and the basic id message.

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
	char guid[21] {};
	board_get_kav_guid_formated(guid, sizeof(guid));
	EXPECT_EQ(std::string(reinterpret_cast<const char *>(msg.uas_id), 20), std::string(guid, 20));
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
	EXPECT_FLOAT_EQ(msg.operator_altitude_geo, 537.5f);
	EXPECT_EQ(msg.area_count, 1);
	EXPECT_EQ(msg.area_ceiling, -1000.f);
	EXPECT_EQ(msg.area_floor, -1000.f);
	EXPECT_EQ(msg.timestamp, 1767052800u - 1546300800u);

	// no 3D fix, or a home without altitude or position: nothing
	gps.fix_type = 2;
	EXPECT_FALSE(MavlinkStreamOpenDroneIdSystem::build(gps, home, msg));
	gps.fix_type = 3;
	home.valid_alt = false;
	EXPECT_FALSE(MavlinkStreamOpenDroneIdSystem::build(gps, home, msg));
	home.valid_alt = true;
	home.valid_hpos = false;
	EXPECT_FALSE(MavlinkStreamOpenDroneIdSystem::build(gps, home, msg));
}

} // namespace
