/*
 * Fixes the numbering, counts and byte layouts that decide where each record lies in the store
 * image. The item type indexes the count and size tables, and the store walks them in order to
 * compute its offsets. Mission, fence and rally points each have two sets: a writer fills the set
 * not in use, then rewrites the one-record state entry, whose id names the set to read. Records
 * are copied as raw bytes, so sizes and key offsets are checked at compile time.
 */
#pragma once
// The mission store's item types, record counts and sizes, and the stored record formats shared by the
// navigator and the MAVLink mission protocol.

#include <stddef.h>
#include <stdint.h>

#include <vidi/topics/mission.h>

// Item types of the store.
enum dm_item_t : uint8_t {
	// These values index the tables below and are also saved in state records as the id of the set
	// in use, so renumbering them changes the meaning of existing images.
	DM_KEY_SAFE_POINTS_0 = 0,
	DM_KEY_SAFE_POINTS_1,
	DM_KEY_SAFE_POINTS_STATE,
	DM_KEY_FENCE_POINTS_0,
	DM_KEY_FENCE_POINTS_1,
	DM_KEY_FENCE_POINTS_STATE,
	DM_KEY_WAYPOINTS_OFFBOARD_0,
	DM_KEY_WAYPOINTS_OFFBOARD_1,
	DM_KEY_MISSION_STATE,
	// Must stay behind DM_KEY_MISSION_STATE: formatting clears this record first, then loops from
	// DM_KEY_SAFE_POINTS_0 to DM_KEY_MISSION_STATE, and writes the key last.
	DM_KEY_COMPAT,
	DM_KEY_NUM_KEYS
};

// Records per item type.
enum {
	DM_KEY_SAFE_POINTS_MAX = 32,
	DM_KEY_SAFE_POINTS_STATE_MAX = 1,
	DM_KEY_FENCE_POINTS_MAX = 64,
	DM_KEY_FENCE_POINTS_STATE_MAX = 1,
	DM_KEY_WAYPOINTS_OFFBOARD_0_MAX = 1000,
	DM_KEY_WAYPOINTS_OFFBOARD_1_MAX = 1000,
	DM_KEY_MISSION_STATE_MAX = 1,
	DM_KEY_COMPAT_MAX = 1
};

// Entries follow the order of dm_item_t. A changed count moves the items behind it: 32 safe points
// of 56 + 4 bytes take 1920 bytes, so the second set starts at offset 1920.
constexpr uint32_t g_per_item_max_index[DM_KEY_NUM_KEYS] = {
	DM_KEY_SAFE_POINTS_MAX, DM_KEY_SAFE_POINTS_MAX, DM_KEY_SAFE_POINTS_STATE_MAX,
	DM_KEY_FENCE_POINTS_MAX, DM_KEY_FENCE_POINTS_MAX, DM_KEY_FENCE_POINTS_STATE_MAX,
	DM_KEY_WAYPOINTS_OFFBOARD_0_MAX, DM_KEY_WAYPOINTS_OFFBOARD_1_MAX, DM_KEY_MISSION_STATE_MAX,
	DM_KEY_COMPAT_MAX
};

// Payload bytes per item type (the record adds a 4-byte header).
constexpr uint32_t g_per_item_size[DM_KEY_NUM_KEYS] = {56, 56, 8, 32, 32, 8, 56, 56, 40, 8};

enum dm_function_t : uint8_t {
	DM_GET_ID = 0,
	DM_WRITE,
	DM_READ,
	DM_CLEAR,
	DM_NUMBER_OF_FUNCS
};

// Needs an unsigned 16-bit field: 42600 would not fit a signed one.
enum NAV_CMD : uint16_t {
	NAV_CMD_IDLE = 0,
	NAV_CMD_WAYPOINT = 16,
	NAV_CMD_LOITER_UNLIMITED = 17,
	NAV_CMD_LOITER_TIME_LIMIT = 19,
	NAV_CMD_RETURN_TO_LAUNCH = 20,
	NAV_CMD_LAND = 21,
	NAV_CMD_TAKEOFF = 22,
	NAV_CMD_LOITER_TO_ALT = 31,
	NAV_CMD_VTOL_TAKEOFF = 84,
	NAV_CMD_VTOL_LAND = 85,
	NAV_CMD_DELAY = 93,
	NAV_CMD_DO_JUMP = 177,
	NAV_CMD_DO_CHANGE_SPEED = 178,
	NAV_CMD_DO_SET_HOME = 179,
	NAV_CMD_DO_SET_ACTUATOR = 187,
	NAV_CMD_DO_LAND_START = 189,
	NAV_CMD_DO_SET_ROI_LOCATION = 195,
	NAV_CMD_DO_SET_ROI_WPNEXT_OFFSET = 196,
	NAV_CMD_DO_SET_ROI_NONE = 197,
	NAV_CMD_DO_CONTROL_VIDEO = 200,
	NAV_CMD_DO_SET_ROI = 201,
	NAV_CMD_DO_DIGICAM_CONTROL = 203,
	NAV_CMD_DO_MOUNT_CONFIGURE = 204,
	NAV_CMD_DO_MOUNT_CONTROL = 205,
	NAV_CMD_DO_SET_CAM_TRIGG_DIST = 206,
	NAV_CMD_DO_GRIPPER = 211,
	NAV_CMD_DO_AUTOTUNE_ENABLE = 212,
	NAV_CMD_DO_SET_CAM_TRIGG_INTERVAL = 214,
	NAV_CMD_OBLIQUE_SURVEY = 260,
	NAV_CMD_COMPONENT_ARM_DISARM = 400,
	NAV_CMD_SET_CAMERA_MODE = 530,
	NAV_CMD_SET_CAMERA_ZOOM = 531,
	NAV_CMD_SET_CAMERA_FOCUS = 532,
	NAV_CMD_SET_CAMERA_SOURCE = 534,
	NAV_CMD_DO_GIMBAL_MANAGER_PITCHYAW = 1000,
	NAV_CMD_DO_GIMBAL_MANAGER_CONFIGURE = 1001,
	NAV_CMD_IMAGE_START_CAPTURE = 2000,
	NAV_CMD_IMAGE_STOP_CAPTURE = 2001,
	NAV_CMD_DO_TRIGGER_CONTROL = 2003,
	NAV_CMD_VIDEO_START_CAPTURE = 2500,
	NAV_CMD_VIDEO_STOP_CAPTURE = 2501,
	NAV_CMD_DO_VTOL_TRANSITION = 3000,
	NAV_CMD_CONDITION_GATE = 4501,
	NAV_CMD_FENCE_RETURN_POINT = 5000,
	NAV_CMD_FENCE_POLYGON_VERTEX_INCLUSION = 5001,
	NAV_CMD_FENCE_POLYGON_VERTEX_EXCLUSION = 5002,
	NAV_CMD_FENCE_CIRCLE_INCLUSION = 5003,
	NAV_CMD_FENCE_CIRCLE_EXCLUSION = 5004,
	NAV_CMD_RALLY_POINT = 5100,
	NAV_CMD_DO_WINCH = 42600,
	NAV_CMD_INVALID = 65535
};

// Values have to fit the 4-bit frame field of mission_item_s, so 15 is the limit.
enum NAV_FRAME : uint8_t {
	NAV_FRAME_GLOBAL = 0,
	NAV_FRAME_LOCAL_NED = 1,
	NAV_FRAME_MISSION = 2,
	NAV_FRAME_GLOBAL_RELATIVE_ALT = 3,
	NAV_FRAME_LOCAL_ENU = 4,
	NAV_FRAME_GLOBAL_INT = 5,
	NAV_FRAME_GLOBAL_RELATIVE_ALT_INT = 6,
	NAV_FRAME_LOCAL_OFFSET_NED = 7,
	NAV_FRAME_BODY_NED = 8,
	NAV_FRAME_BODY_OFFSET_NED = 9,
	NAV_FRAME_GLOBAL_TERRAIN_ALT = 10,
	NAV_FRAME_GLOBAL_TERRAIN_ALT_INT = 11
};

enum ORIGIN : uint8_t {
	ORIGIN_MAVLINK = 0,
	ORIGIN_ONBOARD = 1
};

// One mission item or rally point (56 bytes, little-endian).
struct mission_item_s {
	double lat;                        // degrees
	double lon;                        // degrees
	union {
		struct {
			union {
				float time_inside;     // s
				float circle_radius;   // m
			};
			float acceptance_radius;   // m; 0 or less: the navigator's default
			float loiter_radius;       // m; negative: counter-clockwise; 0: the navigator's radius
			float yaw;                 // rad; NaN: not set
			float ___lat_float;
			float ___lon_float;
			float altitude;            // m AMSL, or above home when altitude_is_relative
		};
		// Overlays the seven floats above: params[0] is time_inside or circle_radius, params[6] is
		// altitude. Writing one view changes the other.
		float params[7];
	};
	uint16_t nav_cmd;
	int16_t do_jump_mission_index;
	uint16_t do_jump_repeat_count;
	union {
		uint16_t do_jump_current_count;
		uint16_t vertex_count;
		uint16_t land_precision;
	};
	// The fields fill exactly 16 bits (4 + 3 + five flags + 4), so a new flag must take its bit
	// from _padding0 to keep the record at 56 bytes.
	uint16_t frame : 4,
		 origin : 3,
		 loiter_exit_xtrack : 1,
		 force_heading : 1,
		 altitude_is_relative : 1,
		 autocontinue : 1,
		 vtol_back_transition : 1,
		 _padding0 : 4;
	uint8_t _padding1[2];
};

// One fence vertex, circle or return point (32 bytes).
struct mission_fence_point_s {
	double lat;
	double lon;
	float alt;
	union {
		uint16_t vertex_count;
		float circle_radius;
	};
	uint16_t nav_cmd;
	uint8_t frame;
	uint8_t _padding0[5];
};

// State record of the fence points and of the rally points (8 bytes).
struct mission_stats_entry_s {
	uint32_t opaque_id;
	uint16_t num_items;
	uint8_t dataman_id;
	// The store keeps its generation number in this byte and hands it back as 0, so a value set
	// here is lost.
	uint8_t padding;
};

struct dataman_compat_s {
	uint64_t key;
};

// The sizes must equal the entries of g_per_item_size; a shifted field would make records already
// stored read back wrongly.
static_assert(sizeof(mission_item_s) == 56, "mission_item_s layout");
static_assert(offsetof(mission_item_s, nav_cmd) == 44, "mission_item_s layout");
static_assert(sizeof(mission_fence_point_s) == 32, "mission_fence_point_s layout");
static_assert(offsetof(mission_fence_point_s, nav_cmd) == 24, "mission_fence_point_s layout");
static_assert(sizeof(mission_stats_entry_s) == 8, "mission_stats_entry_s layout");
static_assert(sizeof(mission_s) == 40, "mission_s layout");
static_assert(offsetof(mission_s, mission_dataman_id) == 34, "mission_s layout");
