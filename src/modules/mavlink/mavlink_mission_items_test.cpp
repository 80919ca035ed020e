// Mission item conversion: MAVLink items to stored records and back, refusals, and the opaque id.

#include <gtest/gtest.h>

#include "mavlink_mission_items.h"

#include <lib/crc/crc32.h>

#include <cmath>
#include <cstring>

using namespace mavlink_mission;

namespace
{

// Builds wire items from literal numbers, parses them, and compares the stored fields, the item
// formatted back and the checksum with expected values. int_item holds coordinates as integers of
// 1e-7 degrees, and float_item builds on it, writing float bits into the same two fields; the
// int_mode argument has to match the builder used. Commands and frames are given as plain numbers,
// so the tests also pin the values behind the names. The cases share no state.
mav::mission_item_int_s int_item(uint16_t command, uint8_t frame, std::initializer_list<float> params,
				 int32_t x = 0, int32_t y = 0, float z = 0.f)
{
	mav::mission_item_int_s w{};
	w.command = command;
	w.frame = frame;
	w.autocontinue = 1;
	float p[4] {};
	size_t i = 0;

	// p has room for four values, so a list may hold at most four; those left out stay 0.
	for (float v : params) { p[i++] = v; }

	w.param1 = p[0];
	w.param2 = p[1];
	w.param3 = p[2];
	w.param4 = p[3];
	w.x = x;
	w.y = y;
	w.z = z;
	return w;
}

// The float variant: x and y as the bit patterns of the floats.
mav::mission_item_int_s float_item(uint16_t command, uint8_t frame, std::initializer_list<float> params,
				   float x, float y, float z)
{
	mav::mission_item_int_s w = int_item(command, frame, params, 0, 0, z);
	memcpy(&w.x, &x, sizeof(x));
	memcpy(&w.y, &y, sizeof(y));
	return w;
}

} // namespace

TEST(MavlinkMissionItems, WaypointIntRelativeRoundTrip)
{
	const mav::mission_item_int_s w = int_item(16, 6, {2.f, 3.f, 0.f, 90.f}, 473977420, 85455940, 20.f);
	mission_item_s item{};
	ASSERT_EQ(parse_mavlink_mission_item(w, true, item), 0);
	// One wire unit is 1e-7 degrees, so a tolerance of 1e-9 would expose a detour through float,
	// whose steps near 47 are about 4e-6.
	EXPECT_NEAR(item.lat, 47.397742, 1e-9);
	EXPECT_NEAR(item.lon, 8.545594, 1e-9);
	EXPECT_TRUE(item.altitude_is_relative);
	EXPECT_FLOAT_EQ(item.altitude, 20.f);
	EXPECT_FLOAT_EQ(item.time_inside, 2.f);
	EXPECT_FLOAT_EQ(item.acceptance_radius, 3.f);
	EXPECT_NEAR(item.yaw, M_PI / 2, 1e-6);
	EXPECT_EQ(item.origin, ORIGIN_MAVLINK);
	EXPECT_EQ(item.autocontinue, 1);

	mav::mission_item_int_s back{};
	EXPECT_EQ(format_mavlink_mission_item(item, true, 0, back), 0);
	EXPECT_EQ(back.frame, 6);
	// Exact equality holds because formatting rounds to the nearest unit after the multiplication
	// by 1e7.
	EXPECT_EQ(back.x, 473977420);
	EXPECT_EQ(back.y, 85455940);
	EXPECT_FLOAT_EQ(back.param1, 2.f);
	EXPECT_FLOAT_EQ(back.param2, 3.f);
	EXPECT_NEAR(back.param4, 90.f, 1e-4);
	EXPECT_EQ(back.command, 16);
	EXPECT_EQ(back.autocontinue, 1);
}

TEST(MavlinkMissionItems, FloatVariantFrames)
{
	mission_item_s item{};
	// the float variant carries no integer frames
	EXPECT_EQ(parse_mavlink_mission_item(float_item(16, 5, {}, 47.f, 8.f, 10.f), false, item),
		  MAV_MISSION_UNSUPPORTED_FRAME);
	EXPECT_EQ(parse_mavlink_mission_item(float_item(16, 6, {}, 47.f, 8.f, 10.f), false, item),
		  MAV_MISSION_UNSUPPORTED_FRAME);
	// 47.25 and 8.5 are exact in binary, so the float bits widen to the same double.
	ASSERT_EQ(parse_mavlink_mission_item(float_item(16, 0, {}, 47.25f, 8.5f, 400.f), false, item), 0);
	EXPECT_DOUBLE_EQ(item.lat, 47.25);
	EXPECT_FALSE(item.altitude_is_relative);

	mav::mission_item_int_s back{};
	// int_mode false gives frame 0 with float bits in x and y, which to_float_item turns back into
	// real floats.
	format_mavlink_mission_item(item, false, 0, back);
	const mav::mission_item_s f = to_float_item(back);
	EXPECT_EQ(f.frame, 0);
	EXPECT_FLOAT_EQ(f.x, 47.25f);
	EXPECT_FLOAT_EQ(f.y, 8.5f);
	EXPECT_FLOAT_EQ(f.z, 400.f);

	// the same stored item to an _INT partner
	format_mavlink_mission_item(item, true, 0, back);
	EXPECT_EQ(back.frame, 5);
	EXPECT_EQ(back.x, 472500000);

	// Local, body and terrain frames are refused even in integer mode; the parser knows 0, 2, 3, 5
	// and 6.
	for (uint8_t frame : {1, 4, 7, 8, 10, 11}) {
		EXPECT_EQ(parse_mavlink_mission_item(int_item(16, frame, {}), true, item), MAV_MISSION_UNSUPPORTED_FRAME)
				<< int(frame);
	}
}

TEST(MavlinkMissionItems, CommandTable)
{
	// nav_cmd is what the stored item should hold, which differs from the command sent for ROI (80
	// becomes 201) and for unknown commands.
	struct Case {
		const char *what;
		mav::mission_item_int_s wire;
		int result;
		uint16_t nav_cmd;
	};
	const Case cases[] = {
		{"unknown command", int_item(12345, 3, {}), MAV_MISSION_UNSUPPORTED, NAV_CMD_INVALID},
		{"unknown command in the mission frame", int_item(16, 2, {}), MAV_MISSION_UNSUPPORTED, NAV_CMD_INVALID},
		{"ROI target in a position frame", int_item(201, 3, {2.f}), MAV_MISSION_INVALID_PARAM1, 201},
		{"ROI location", int_item(80, 3, {3.f}, 1, 2, 5.f), 0, 201},
		{"ROI none", int_item(201, 3, {0.f}), 0, 201},
		{"ROI target in the mission frame", int_item(201, 2, {2.f}), 0, 201},
		{"ROI mode 3 in the mission frame", int_item(201, 2, {3.f}), MAV_MISSION_INVALID_PARAM1, 201},
		{"change speed", int_item(178, 2, {1.f, 12.f, -1.f}), 0, 178},
		{"rally point", int_item(5100, 0, {}), 0, 5100},
		{"gate", int_item(4501, 3, {}), 0, 4501},
		{"fence vertex 4", int_item(5001, 0, {4.f}), 0, 5001},
		{"fence vertex NaN count", int_item(5002, 0, {NAN}), MAV_MISSION_INVALID_PARAM1, 5002},
		{"fence vertex negative count", int_item(5001, 0, {-3.f}), MAV_MISSION_INVALID_PARAM1, 5001},
		{"fence vertex count too big", int_item(5001, 0, {70000.f}), MAV_MISSION_INVALID_PARAM1, 5001},
		{"DO_JUMP index too big", int_item(177, 2, {40000.f, 1.f}), MAV_MISSION_INVALID_PARAM1, 177},
		{"DO_JUMP negative repeat", int_item(177, 2, {1.f, -1.f}), MAV_MISSION_INVALID_PARAM2, 177},
		{"DO_JUMP NaN index", int_item(177, 2, {NAN, 1.f}), MAV_MISSION_INVALID_PARAM1, 177},
		{"land precision NaN", int_item(21, 3, {0.f, NAN}), MAV_MISSION_INVALID_PARAM2, 21},
		{"autotune NaN", int_item(212, 3, {NAN}), MAV_MISSION_INVALID_PARAM1, 212},
		{"arm/disarm infinite", int_item(400, 0, {INFINITY}), MAV_MISSION_INVALID_PARAM1, 400},
	};

	for (const Case &c : cases) {
		mission_item_s item{};
		EXPECT_EQ(parse_mavlink_mission_item(c.wire, true, item), c.result) << c.what;

		// After a refused parameter the item is partly filled, so nav_cmd is compared just where
		// the parser settles it: on success or for an unsupported command.
		if (c.result == 0 || c.result == MAV_MISSION_UNSUPPORTED) {
			EXPECT_EQ(item.nav_cmd, c.nav_cmd) << c.what;
		}
	}
}

TEST(MavlinkMissionItems, FieldsOfTheCommands)
{
	mission_item_s item{};

	ASSERT_EQ(parse_mavlink_mission_item(int_item(177, 2, {3.f, 5.f}), true, item), 0);
	EXPECT_EQ(item.do_jump_mission_index, 3);
	EXPECT_EQ(item.do_jump_repeat_count, 5);
	EXPECT_EQ(item.do_jump_current_count, 0);
	mav::mission_item_int_s back{};
	format_mavlink_mission_item(item, true, 0, back);
	EXPECT_EQ(back.frame, 2);
	EXPECT_FLOAT_EQ(back.param1, 3.f);
	EXPECT_FLOAT_EQ(back.param2, 5.f);

	// Command 19 reads param2 as the heading flag and param4 as the exit flag, which is why the
	// yaw is NaN and not one degree.
	ASSERT_EQ(parse_mavlink_mission_item(int_item(19, 3, {30.f, 1.f, 50.f, 1.f}), true, item), 0);
	EXPECT_TRUE(item.force_heading);
	EXPECT_TRUE(item.loiter_exit_xtrack);
	EXPECT_TRUE(std::isnan(item.yaw));
	EXPECT_FLOAT_EQ(item.loiter_radius, 50.f);
	format_mavlink_mission_item(item, true, 0, back);
	EXPECT_FLOAT_EQ(back.param1, 30.f);
	EXPECT_FLOAT_EQ(back.param2, 1.f);
	EXPECT_FLOAT_EQ(back.param3, 50.f);
	EXPECT_FLOAT_EQ(back.param4, 1.f);

	// For command 31 the flag is in param1 and the radius in param2; the sign of the radius is
	// kept.
	ASSERT_EQ(parse_mavlink_mission_item(int_item(31, 3, {1.f, -80.f, 0.f, 0.f}), true, item), 0);
	EXPECT_TRUE(item.force_heading);
	EXPECT_FALSE(item.loiter_exit_xtrack);
	EXPECT_FLOAT_EQ(item.loiter_radius, -80.f);

	// yaw wraps into [0, 2 pi); NaN (no heading) stays NaN
	ASSERT_EQ(parse_mavlink_mission_item(int_item(22, 3, {0.f, 0.f, 0.f, -90.f}), true, item), 0);
	// -90 degrees plus a full turn is 270, which is 1.5 pi.
	EXPECT_NEAR(item.yaw, 1.5f * M_PI, 1e-5);
	ASSERT_EQ(parse_mavlink_mission_item(int_item(16, 3, {0.f, 0.f, 0.f, 720.f}), true, item), 0);
	EXPECT_NEAR(item.yaw, 0.f, 1e-5);
	ASSERT_EQ(parse_mavlink_mission_item(int_item(16, 3, {0.f, 0.f, 0.f, NAN}), true, item), 0);
	EXPECT_TRUE(std::isnan(item.yaw));

	// Land precision and the autotune values are truncated, while the vertex count further down is
	// rounded: 2.7 gives 2 but 3.6 gives 4.
	ASSERT_EQ(parse_mavlink_mission_item(int_item(21, 3, {0.f, 2.7f}), true, item), 0);
	EXPECT_EQ(item.land_precision, 2);

	ASSERT_EQ(parse_mavlink_mission_item(int_item(212, 3, {1.9f, 2.9f}), true, item), 0);
	EXPECT_FLOAT_EQ(item.time_inside, 1.f);
	EXPECT_FLOAT_EQ(item.acceptance_radius, 2.f);

	ASSERT_EQ(parse_mavlink_mission_item(int_item(5001, 0, {3.4f}), true, item), 0);
	EXPECT_EQ(item.vertex_count, 3);
	ASSERT_EQ(parse_mavlink_mission_item(int_item(5001, 0, {3.6f}), true, item), 0);
	EXPECT_EQ(item.vertex_count, 4);

	// a non-position item keeps its parameters, x and y as floats
	ASSERT_EQ(parse_mavlink_mission_item(int_item(187, 2, {0.5f, -0.25f, 1.f, 2.f}, 7, -9, 3.f), true, item), 0);
	format_mavlink_mission_item(item, true, 0, back);
	EXPECT_FLOAT_EQ(back.param1, 0.5f);
	EXPECT_FLOAT_EQ(back.param2, -0.25f);
	EXPECT_FLOAT_EQ(back.param4, 2.f);
	// x and y pass through a float on the way, which is exact for small integers such as these but
	// not in general above 2^24.
	EXPECT_EQ(back.x, 7);
	EXPECT_EQ(back.y, -9);
	EXPECT_FLOAT_EQ(back.z, 3.f);
}

TEST(MavlinkMissionItems, FencePointsKeepTheirFields)
{
	mission_item_s item{};
	ASSERT_EQ(parse_mavlink_mission_item(int_item(5003, 3, {120.f}, 473977420, 85455940, 0.f), true, item), 0);
	const mission_fence_point_s circle = fence_point_from_item(item);
	EXPECT_FLOAT_EQ(circle.circle_radius, 120.f);
	mav::mission_item_int_s back{};
	format_mavlink_mission_item(item_from_fence_point(circle), true, 1, back);
	EXPECT_EQ(back.command, 5003);
	// Received in frame 3, sent in frame 6: the stored point remembers relative altitude, and the
	// integer variant has its own frame number for it.
	EXPECT_EQ(back.frame, 6);
	EXPECT_FLOAT_EQ(back.param1, 120.f);
	EXPECT_EQ(back.x, 473977420);
	EXPECT_EQ(back.mission_type, 1);

	ASSERT_EQ(parse_mavlink_mission_item(int_item(5002, 0, {5.f}, 1, 2, 0.f), true, item), 0);
	format_mavlink_mission_item(item_from_fence_point(fence_point_from_item(item)), true, 1, back);
	// Frame 0 likewise becomes 5, and the count of 5 returns through vertex_count instead of the
	// radius.
	EXPECT_EQ(back.frame, 5);
	EXPECT_FLOAT_EQ(back.param1, 5.f);
}

TEST(MavlinkMissionItems, OpaqueIdChainsTheItemsAsReceived)
{
	const mav::mission_item_int_s a = int_item(16, 6, {1.f, 2.f, 3.f, 4.f}, 473977420, 85455940, 20.f);
	const mav::mission_item_int_s b = int_item(21, 6, {}, 473977000, 85455000, 0.f);

	// the record: frame, command (little endian), autocontinue, then the seven words
	uint8_t record[32] {};
	record[0] = 6;
	// record[2] is left 0 as the high byte of command 16.
	record[1] = 16;
	record[3] = 1;
	const float p[4] = {1.f, 2.f, 3.f, 4.f};
	const int32_t xy[2] = {473977420, 85455940};
	const float z = 20.f;
	memcpy(&record[4], p, 16);
	// Eight bytes from offset 20 cover x and y together, which the converter copies one by one.
	memcpy(&record[20], xy, 8);
	memcpy(&record[28], &z, 4);
	EXPECT_EQ(crc32_for_mission_item(a, 0), crc32part(record, 32, 0));

	const uint32_t ab = crc32_for_mission_item(b, crc32_for_mission_item(a, 0));
	const uint32_t ba = crc32_for_mission_item(a, crc32_for_mission_item(b, 0));
	EXPECT_NE(ab, ba) << "the order of the items counts";

	// c first differs from a in fields outside the 32-byte record; then autocontinue, which is
	// byte 3 of it, is changed to show the opposite.
	mav::mission_item_int_s c = a;
	c.seq = 7;
	c.current = 1;
	c.target_system = 9;
	EXPECT_EQ(crc32_for_mission_item(c, 0), crc32_for_mission_item(a, 0)) << "sequence and addressing are not part of it";
	c.autocontinue = 0;
	EXPECT_NE(crc32_for_mission_item(c, 0), crc32_for_mission_item(a, 0));
}
