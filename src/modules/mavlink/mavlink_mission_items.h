#pragma once
// Conversion of mission items between the MAVLink wire form (MISSION_ITEM / MISSION_ITEM_INT) and the
// stored records, and the running opaque id of a list.
//
// MISSION_ITEM and MISSION_ITEM_INT share one layout; only x and y differ (float degrees or integers
// of 1e-7 degrees). Both are held here as mav::mission_item_int_s: for the float variant x and y hold
// the bit patterns of the floats.

#include <mavlink_messages.h>
#include <modules/dataman/dataman.h>

#include <stdint.h>

namespace mavlink_mission
{

// MAV_MISSION_RESULT values used by the protocol.
enum MissionResult : uint8_t {
	MAV_MISSION_ACCEPTED = 0,
	MAV_MISSION_ERROR = 1,
	MAV_MISSION_UNSUPPORTED_FRAME = 2,
	MAV_MISSION_UNSUPPORTED = 3,
	MAV_MISSION_NO_SPACE = 4,
	MAV_MISSION_INVALID = 5,
	MAV_MISSION_INVALID_PARAM1 = 6,
	MAV_MISSION_INVALID_PARAM2 = 7,
	MAV_MISSION_INVALID_PARAM3 = 8,
	MAV_MISSION_INVALID_PARAM4 = 9,
	MAV_MISSION_INVALID_PARAM5_X = 10,
	MAV_MISSION_INVALID_PARAM6_Y = 11,
	MAV_MISSION_INVALID_PARAM7 = 12,
	MAV_MISSION_INVALID_SEQUENCE = 13,
	MAV_MISSION_DENIED = 14,
	MAV_MISSION_OPERATION_CANCELLED = 15,
};

enum MissionType : uint8_t {
	MAV_MISSION_TYPE_MISSION = 0,
	MAV_MISSION_TYPE_FENCE = 1,
	MAV_MISSION_TYPE_RALLY = 2,
	MAV_MISSION_TYPE_ALL = 255,
};

// Wire form of either variant (see above).
mav::mission_item_int_s from_float_item(const mav::mission_item_s &in);
mav::mission_item_s to_float_item(const mav::mission_item_int_s &in);

// MAVLink item to stored item: 0 or a MissionResult error.
int parse_mavlink_mission_item(const mav::mission_item_int_s &wire, bool int_mode, mission_item_s &item);

// Stored item to MAVLink item (target, seq and current are left to the caller); -1 for a command
// without a conversion (the item is filled all the same).
int format_mavlink_mission_item(const mission_item_s &item, bool int_mode, uint8_t mission_type,
				mav::mission_item_int_s &wire);

// Fence records: a parsed fence item to its stored point, and back to an item for sending.
mission_fence_point_s fence_point_from_item(const mission_item_s &item);
mission_item_s item_from_fence_point(const mission_fence_point_s &point);
bool is_fence_command(uint16_t nav_cmd);
bool is_polygon_vertex(uint16_t nav_cmd);

// The opaque id continued over one item as received: frame, command, autocontinue and the seven
// 32-bit words of param1..4, x, y, z.
uint32_t crc32_for_mission_item(const mav::mission_item_int_s &wire, uint32_t previous);

} // namespace mavlink_mission
