// Mission item conversion between the MAVLink items and the stored records.

#include "mavlink_mission_items.h"

#include <lib/crc/crc32.h>

#include <cmath>
#include <cstring>

namespace mavlink_mission
{

namespace
{

// Converts mission items in both directions between mav::mission_item_int_s and the stored
// records. parse_mavlink_mission_item sorts an item by its frame: global frames go to
// parse_position_command, which reads the parameters by command, while the mission frame keeps the
// raw values and goes to parse_mission_frame_command. format_mavlink_mission_item runs the way
// back, and the fence functions move a parsed item into a fence point and out again. No state is
// kept between calls; the caller carries the running value of crc32_for_mission_item.
constexpr uint16_t NAV_CMD_ROI = 80;   // NAV_ROI: stored as DO_SET_ROI
constexpr float kTwoPi = 6.28318530717958647692f;
constexpr float kDegToRad = kTwoPi / 360.f;

// Copies the four bytes unchanged. A cast would convert the value instead: the bits of 47.25f read
// as an integer are 1111293952, not 47.
float bits_to_float(int32_t v)
{
	float f;
	memcpy(&f, &v, sizeof(f));
	return f;
}

int32_t float_to_bits(float f)
{
	int32_t v;
	memcpy(&v, &f, sizeof(v));
	return v;
}

// Degrees to radians in [0, 2 pi); NaN (no heading) stays NaN.
float yaw_from_param(float deg)
{
	// fmod keeps the sign of its input, so -90 degrees gives -pi/2 here and the step below turns
	// it into 3 pi/2. An infinite input comes out as NaN.
	float yaw = std::fmod(deg * kDegToRad, kTwoPi);

	if (yaw < 0.f) {
		yaw += kTwoPi;
	}

	// A tiny negative angle plus 2 pi can round to exactly 2 pi, which lies outside the range, so
	// it becomes 0. A NaN fails both comparisons and is returned as it is.
	return yaw >= kTwoPi ? 0.f : yaw;
}

float yaw_to_param(float rad)
{
	return rad / kDegToRad;
}

// A parameter that goes into an integer field must be a finite number within the field's range.
bool fits(float v, float lo, float hi)
{
	return std::isfinite(v) && v >= lo && v <= hi;
}

int32_t nearest_int32(double v)
{
	// The negated test also catches NaN, which then gives 0; numbers at or below the int32 minimum
	// give the minimum. The two checks keep the cast below within range.
	if (!(v > -2147483648.0)) { return v != v ? 0 : INT32_MIN; }

	if (v >= 2147483647.0) { return INT32_MAX; }

	return int32_t(std::lround(v));
}

bool is_mission_frame_command(uint16_t cmd)
{
	switch (cmd) {
	case NAV_CMD_RETURN_TO_LAUNCH: case NAV_CMD_DELAY: case 112: case 114:
	case NAV_CMD_DO_CHANGE_SPEED: case NAV_CMD_DO_SET_HOME: case NAV_CMD_DO_SET_ACTUATOR:
	case NAV_CMD_DO_LAND_START: case NAV_CMD_DO_SET_ROI_WPNEXT_OFFSET: case NAV_CMD_DO_SET_ROI_NONE:
	case NAV_CMD_DO_CONTROL_VIDEO: case NAV_CMD_DO_DIGICAM_CONTROL: case NAV_CMD_DO_MOUNT_CONFIGURE:
	case NAV_CMD_DO_MOUNT_CONTROL: case NAV_CMD_DO_SET_CAM_TRIGG_DIST: case NAV_CMD_DO_AUTOTUNE_ENABLE:
	case NAV_CMD_DO_SET_CAM_TRIGG_INTERVAL: case NAV_CMD_OBLIQUE_SURVEY: case NAV_CMD_COMPONENT_ARM_DISARM:
	case NAV_CMD_SET_CAMERA_MODE: case NAV_CMD_SET_CAMERA_FOCUS: case NAV_CMD_SET_CAMERA_SOURCE:
	case NAV_CMD_DO_GIMBAL_MANAGER_PITCHYAW: case NAV_CMD_DO_GIMBAL_MANAGER_CONFIGURE:
	case NAV_CMD_IMAGE_START_CAPTURE: case NAV_CMD_IMAGE_STOP_CAPTURE: case NAV_CMD_DO_TRIGGER_CONTROL:
	case NAV_CMD_VIDEO_START_CAPTURE: case NAV_CMD_VIDEO_STOP_CAPTURE: case NAV_CMD_DO_VTOL_TRANSITION:
		return true;

	default:
		return false;
	}
}

// Expects frame, latitude, longitude and altitude to be filled in already and adds what the
// command's parameters mean. Returns 0 or a MissionResult; after an error the item may be partly
// filled.
int parse_position_command(const mav::mission_item_int_s &w, mission_item_s &item)
{
	item.nav_cmd = w.command;

	switch (w.command) {
	case NAV_CMD_WAYPOINT:
		item.time_inside = w.param1;
		item.acceptance_radius = w.param2;
		item.yaw = yaw_from_param(w.param4);
		break;

	case NAV_CMD_LOITER_UNLIMITED:
		item.loiter_radius = w.param3;
		item.yaw = yaw_from_param(w.param4);
		break;

	case NAV_CMD_LOITER_TIME_LIMIT:
		item.time_inside = w.param1;
		item.force_heading = w.param2 > 0.f;
		item.loiter_radius = w.param3;
		item.loiter_exit_xtrack = w.param4 > 0.f;
		// param4 is the exit flag for this command, not a heading, and the 0 left by the reset
		// would mean a real heading.
		item.yaw = NAN;
		break;

	case NAV_CMD_LAND:
		// The check has to precede the cast, since converting a NaN or an out-of-range float to an
		// integer is undefined. The cast drops the fraction: 2.7 is stored as 2.
		if (!fits(w.param2, 0.f, 65535.f)) { return MAV_MISSION_INVALID_PARAM2; }

		item.land_precision = uint16_t(w.param2);
		item.yaw = yaw_from_param(w.param4);
		break;

	case NAV_CMD_TAKEOFF:
	case NAV_CMD_VTOL_TAKEOFF:
	case NAV_CMD_VTOL_LAND:
		item.yaw = yaw_from_param(w.param4);
		break;

	case NAV_CMD_LOITER_TO_ALT:
		item.force_heading = w.param1 > 0.f;
		item.loiter_radius = w.param2;
		item.loiter_exit_xtrack = w.param4 > 0.f;
		item.yaw = NAN;
		break;

	case NAV_CMD_ROI:
	case NAV_CMD_DO_SET_ROI:
		if (w.param1 == 3.f) {
			item.time_inside = 3.f;
			item.altitude = w.z;

		} else if (w.param1 == 0.f) {
			item.time_inside = 0.f;

		} else {
			return MAV_MISSION_INVALID_PARAM1;
		}

		item.nav_cmd = NAV_CMD_DO_SET_ROI;
		break;

	case NAV_CMD_DO_SET_ROI_LOCATION:
		item.altitude = w.z;
		break;

	case NAV_CMD_DO_AUTOTUNE_ENABLE:
		// 2147483520 is the largest float below 2^31; a bound written as 2147483647.f would round
		// up to 2^31 and let that value through.
		if (!fits(w.param1, -2147483648.f, 2147483520.f)) { return MAV_MISSION_INVALID_PARAM1; }

		if (!fits(w.param2, -2147483648.f, 2147483520.f)) { return MAV_MISSION_INVALID_PARAM2; }

		item.time_inside = std::trunc(w.param1);
		item.acceptance_radius = std::trunc(w.param2);
		break;

	case NAV_CMD_COMPONENT_ARM_DISARM:
		if (!fits(w.param1, -2147483648.f, 2147483520.f)) { return MAV_MISSION_INVALID_PARAM1; }

		item.time_inside = std::trunc(w.param1);
		break;

	case NAV_CMD_CONDITION_GATE:
	case NAV_CMD_FENCE_RETURN_POINT:
	case NAV_CMD_RALLY_POINT:
		break;

	case NAV_CMD_FENCE_POLYGON_VERTEX_INCLUSION:
	case NAV_CMD_FENCE_POLYGON_VERTEX_EXCLUSION:
		// Adding 0.5 before truncation rounds to nearest, and these limits keep the sum within 0
		// to 65535: 3.4 gives 3, 3.6 gives 4, 65534.5 gives 65535.
		if (!fits(w.param1, -0.5f, 65534.5f)) { return MAV_MISSION_INVALID_PARAM1; }

		item.vertex_count = uint16_t(w.param1 + 0.5f);
		break;

	case NAV_CMD_FENCE_CIRCLE_INCLUSION:
	case NAV_CMD_FENCE_CIRCLE_EXCLUSION:
		item.circle_radius = w.param1;
		break;

	default:
		item.nav_cmd = NAV_CMD_INVALID;
		return MAV_MISSION_UNSUPPORTED;
	}

	return 0;
}

int parse_mission_frame_command(const mav::mission_item_int_s &w, mission_item_s &item)
{
	item.nav_cmd = w.command;

	switch (w.command) {
	case NAV_CMD_DO_JUMP:
		if (!fits(w.param1, 0.f, 32767.f)) { return MAV_MISSION_INVALID_PARAM1; }

		if (!fits(w.param2, 0.f, 65535.f)) { return MAV_MISSION_INVALID_PARAM2; }

		item.do_jump_mission_index = int16_t(w.param1);
		item.do_jump_repeat_count = uint16_t(w.param2);
		item.do_jump_current_count = 0;
		return 0;

	case NAV_CMD_DO_GRIPPER:
	case NAV_CMD_DO_WINCH:
		item.time_inside = w.param1;
		item.acceptance_radius = w.param2;
		return 0;

	case NAV_CMD_ROI:
	case NAV_CMD_DO_SET_ROI:
		// Written as a negation so that NaN is refused along with values above 2.
		if (!(w.param1 <= 2.f)) { return MAV_MISSION_INVALID_PARAM1; }

		item.nav_cmd = NAV_CMD_DO_SET_ROI;
		return 0;

	default:
		if (is_mission_frame_command(w.command)) {
			return 0;
		}

		item.nav_cmd = NAV_CMD_INVALID;
		return MAV_MISSION_UNSUPPORTED;
	}
}

} // namespace

mav::mission_item_int_s from_float_item(const mav::mission_item_s &in)
{
	mav::mission_item_int_s out{};
	static_assert(sizeof(out) == sizeof(in), "both item variants share one layout");
	// The copy moves raw bytes so that the float bits of x and y land in the integer fields;
	// assigning x would turn 47.25 into 47.
	memcpy(&out, &in, sizeof(out));
	return out;
}

mav::mission_item_s to_float_item(const mav::mission_item_int_s &in)
{
	mav::mission_item_s out{};
	memcpy(&out, &in, sizeof(out));
	return out;
}

int parse_mavlink_mission_item(const mav::mission_item_int_s &w, bool int_mode, mission_item_s &item)
{
	// Cleared first, so a field that a command doesn't set reads 0 and nothing from an earlier
	// item survives, even when this one is refused.
	item = mission_item_s{};
	const float x = int_mode ? float(w.x) : bits_to_float(w.x);
	const float y = int_mode ? float(w.y) : bits_to_float(w.y);
	int result;

	switch (w.frame) {
	case NAV_FRAME_GLOBAL_INT:
	case NAV_FRAME_GLOBAL_RELATIVE_ALT_INT:
		if (!int_mode) {
			return MAV_MISSION_UNSUPPORTED_FRAME;
		}

	// fall through
	case NAV_FRAME_GLOBAL:
	case NAV_FRAME_GLOBAL_RELATIVE_ALT:
		// Integer degrees are scaled in double straight from w.x, because a float has 24
		// significant bits: near 473977420 neighbouring floats are 32 units apart.
		item.lat = int_mode ? double(w.x) * 1e-7 : double(x);
		item.lon = int_mode ? double(w.y) * 1e-7 : double(y);
		item.altitude = w.z;
		item.altitude_is_relative = w.frame == NAV_FRAME_GLOBAL_RELATIVE_ALT
					    || w.frame == NAV_FRAME_GLOBAL_RELATIVE_ALT_INT;
		item.frame = w.frame;
		result = parse_position_command(w, item);
		break;

	case NAV_FRAME_MISSION:
		item.time_inside = w.param1;
		item.acceptance_radius = w.param2;
		item.loiter_radius = w.param3;
		item.yaw = w.param4;
		item.___lat_float = x;
		item.___lon_float = y;
		item.altitude = w.z;
		item.frame = NAV_FRAME_MISSION;
		result = parse_mission_frame_command(w, item);
		break;

	default:
		return MAV_MISSION_UNSUPPORTED_FRAME;
	}

	if (result != 0) {
		return result;
	}

	item.origin = ORIGIN_MAVLINK;
	item.autocontinue = w.autocontinue & 1;
	return 0;
}

int format_mavlink_mission_item(const mission_item_s &item, bool int_mode, uint8_t mission_type,
				mav::mission_item_int_s &w)
{
	w.command = item.nav_cmd;
	w.autocontinue = item.autocontinue;
	w.mission_type = mission_type;
	w.z = item.altitude;

	if (item.frame == NAV_FRAME_MISSION) {
		w.frame = NAV_FRAME_MISSION;
		w.param1 = item.time_inside;
		w.param2 = item.acceptance_radius;
		w.param3 = item.loiter_radius;
		w.param4 = item.yaw;
		w.x = int_mode ? nearest_int32(item.___lat_float) : float_to_bits(item.___lat_float);
		w.y = int_mode ? nearest_int32(item.___lon_float) : float_to_bits(item.___lon_float);

		if (item.nav_cmd == NAV_CMD_DO_JUMP) {
			w.param1 = float(item.do_jump_mission_index);
			w.param2 = float(item.do_jump_repeat_count);
		}

		return 0;
	}

	// Parameters that a command does not use go out as 0 instead of what the caller's struct held
	// before.
	w.param1 = w.param2 = w.param3 = w.param4 = 0.f;

	if (int_mode) {
		// Rounding matters here: 47.397742 * 1e7 may land just below 473977420, and truncation
		// would lose a unit on the round trip.
		w.x = nearest_int32(item.lat * 1e7);
		w.y = nearest_int32(item.lon * 1e7);
		w.frame = item.altitude_is_relative ? NAV_FRAME_GLOBAL_RELATIVE_ALT_INT : NAV_FRAME_GLOBAL_INT;

	} else {
		w.x = float_to_bits(float(item.lat));
		w.y = float_to_bits(float(item.lon));
		w.frame = item.altitude_is_relative ? NAV_FRAME_GLOBAL_RELATIVE_ALT : NAV_FRAME_GLOBAL;
	}

	switch (item.nav_cmd) {
	case NAV_CMD_WAYPOINT:
		w.param1 = item.time_inside;
		w.param2 = item.acceptance_radius;
		w.param4 = yaw_to_param(item.yaw);
		break;

	case NAV_CMD_LOITER_UNLIMITED:
		w.param3 = item.loiter_radius;
		w.param4 = yaw_to_param(item.yaw);
		break;

	case NAV_CMD_LOITER_TIME_LIMIT:
		w.param1 = item.time_inside;
		w.param2 = item.force_heading;
		w.param3 = item.loiter_radius;
		w.param4 = item.loiter_exit_xtrack;
		break;

	case NAV_CMD_LAND:
		w.param2 = item.land_precision;
		w.param4 = yaw_to_param(item.yaw);
		break;

	case NAV_CMD_TAKEOFF:
	case NAV_CMD_VTOL_TAKEOFF:
	case NAV_CMD_VTOL_LAND:
		w.param4 = yaw_to_param(item.yaw);
		break;

	case NAV_CMD_LOITER_TO_ALT:
		w.param1 = item.force_heading;
		w.param2 = item.loiter_radius;
		w.param4 = item.loiter_exit_xtrack;
		break;

	case NAV_CMD_FENCE_POLYGON_VERTEX_INCLUSION:
	case NAV_CMD_FENCE_POLYGON_VERTEX_EXCLUSION:
		w.param1 = item.vertex_count;
		break;

	case NAV_CMD_FENCE_CIRCLE_INCLUSION:
	case NAV_CMD_FENCE_CIRCLE_EXCLUSION:
		w.param1 = item.circle_radius;
		break;

	case NAV_CMD_DO_SET_ROI:
	case NAV_CMD_DO_SET_ROI_LOCATION:
	case NAV_CMD_DO_AUTOTUNE_ENABLE:
	case NAV_CMD_COMPONENT_ARM_DISARM:
	case NAV_CMD_CONDITION_GATE:
	case NAV_CMD_FENCE_RETURN_POINT:
	case NAV_CMD_RALLY_POINT:
		break;

	default:
		return -1;
	}

	return 0;
}

bool is_polygon_vertex(uint16_t nav_cmd)
{
	return nav_cmd == NAV_CMD_FENCE_POLYGON_VERTEX_INCLUSION || nav_cmd == NAV_CMD_FENCE_POLYGON_VERTEX_EXCLUSION;
}

// Relies on the fence command ids being consecutive, 5000 to 5004; rally point 5100 falls outside.
bool is_fence_command(uint16_t nav_cmd)
{
	return nav_cmd >= NAV_CMD_FENCE_RETURN_POINT && nav_cmd <= NAV_CMD_FENCE_CIRCLE_EXCLUSION;
}

mission_fence_point_s fence_point_from_item(const mission_item_s &item)
{
	mission_fence_point_s p{};
	p.nav_cmd = item.nav_cmd;
	p.lat = item.lat;
	p.lon = item.lon;
	p.alt = item.altitude;
	p.frame = item.frame;

	if (is_polygon_vertex(item.nav_cmd)) {
		p.vertex_count = item.vertex_count;

	} else {
		p.circle_radius = item.circle_radius;
	}

	return p;
}

mission_item_s item_from_fence_point(const mission_fence_point_s &p)
{
	mission_item_s item{};
	item.nav_cmd = p.nav_cmd;
	item.frame = p.frame;
	item.lat = p.lat;
	item.lon = p.lon;
	item.altitude = p.alt;
	// The point stores no relative flag, so it is rebuilt from the frame. origin and autocontinue
	// are not restored and stay 0.
	item.altitude_is_relative = p.frame == NAV_FRAME_GLOBAL_RELATIVE_ALT || p.frame == NAV_FRAME_GLOBAL_RELATIVE_ALT_INT;

	if (is_polygon_vertex(p.nav_cmd)) {
		item.vertex_count = p.vertex_count;

	} else {
		item.circle_radius = p.circle_radius;
	}

	return item;
}

// Start the chain with previous at 0 and pass each result on for the next item. x and y count as
// the bits received, so the same place sent as float and as integer gives different ids.
uint32_t crc32_for_mission_item(const mav::mission_item_int_s &w, uint32_t previous)
{
	// Packed by hand to 1 + 2 + 1 + 7 * 4 = 32 bytes, so the struct's field order and its seq or
	// target fields don't matter. The command goes low byte first: 5001 is 0x89, 0x13.
	uint8_t record[32];
	record[0] = w.frame;
	record[1] = uint8_t(w.command & 0xff);
	record[2] = uint8_t(w.command >> 8);
	record[3] = w.autocontinue;
	const float params[4] = {w.param1, w.param2, w.param3, w.param4};
	const int32_t x = w.x, y = w.y;
	const float z = w.z;
	memcpy(&record[4], params, 16);
	memcpy(&record[20], &x, 4);
	memcpy(&record[24], &y, 4);
	memcpy(&record[28], &z, 4);
	return crc32part(record, sizeof(record), previous);
}

} // namespace mavlink_mission
