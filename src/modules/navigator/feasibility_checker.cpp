/*
 * Checks a mission one item at a time and collects the failures in a set of flags.
 * processNextItem() has to be called in order from index 0, which clears the walk and reads the
 * vehicle state and parameters afresh. An invalid item ends the walk, while other failures set
 * their flag and let it go on, so one pass can report several problems. What the item checks learn
 * about takeoff and landing is judged at the last item against the configured requirement.
 */
#include "feasibility_checker.h"

#include "mission_block.h"

#include <kav_platform_common/events.h>
#include <kav_platform_common/log.h>
#include <kav_platform_common/mavlink_log.h>
#include <lib/geo/geo.h>
#include <mathlib/math/Limits.hpp>

#include <cfloat>
#include <cmath>

// Sends the text to the ground station and the console. The arguments are evaluated twice, so they
// must have no side effects; the loop wrapper makes the macro a single statement after an if.
#define reject(...) do { mavlink_log_critical(_mavlink_log_pub, __VA_ARGS__); KAV_WARN(__VA_ARGS__); } while (0)

namespace
{

constexpr events::LogLevels kReject{events::LogLevel::Error, events::LogLevelInternal::Info};

// Returns the fallback if the parameter does not exist or cannot be read. It is meant for float
// parameters; integers go through param_int().
float param_float(const char *name, float fallback)
{
	float v = fallback;
	const param_t h = param_find(name);

	if (h == PARAM_INVALID || param_get(h, &v) != 0) { return fallback; }

	return v;
}

int32_t param_int(const char *name, int32_t fallback)
{
	int32_t v = fallback;
	const param_t h = param_find(name);

	if (h == PARAM_INVALID || param_get(h, &v) != 0) { return fallback; }

	return v;
}

// A command is refused unless it is listed here. When adding one, also decide whether it belongs
// in hasPositionForTakeoffRule(), where an unlisted command counts as having a position.
bool command_allowed(uint16_t cmd)
{
	static const uint16_t allowed[] = {0, 16, 17, 19, 20, 21, 22, 31, 84, 85, 93, 177, 178, 179, 187, 189, 195, 196, 197,
					   200, 201, 203, 204, 205, 206, 211, 212, 214, 260, 400, 530, 531, 532, 534, 1000, 1001,
					   2000, 2001, 2003, 2500, 2501, 3000, 4501, 42600
					  };

	for (uint16_t c : allowed) {
		if (c == cmd) { return true; }
	}

	return false;
}

} // namespace

FeasibilityChecker::FeasibilityChecker() = default;

// Takes a snapshot of the vehicle for one walk. Where a topic has no data, the values from before
// stay in place.
void FeasibilityChecker::updateData()
{
	home_position_s home{};

	if (_home_sub.copy(&home)) {
		// NAN stands for an unknown home, and the checks that need a position or altitude test for
		// it with isfinite().
		_home_lat_lon[0] = home.valid_hpos ? home.lat : (double)NAN;
		_home_lat_lon[1] = home.valid_hpos ? home.lon : (double)NAN;
		_home_alt_msl = home.valid_alt ? home.alt : NAN;
	}

	vehicle_status_s status{};

	if (_status_sub.copy(&status)) {
		// VTOL is tested first, because such a vehicle can also report itself as rotary or fixed
		// wing and would be sorted into the wrong group.
		if (status.is_vtol) {
			_vehicle_type = VehicleType::Vtol;

		} else if (status.vehicle_type == vehicle_status_s::VEHICLE_TYPE_ROTARY_WING) {
			_vehicle_type = VehicleType::RotaryWing;

		} else if (status.vehicle_type == vehicle_status_s::VEHICLE_TYPE_FIXED_WING) {
			_vehicle_type = VehicleType::FixedWing;

		} else {
			_vehicle_type = VehicleType::Other;
		}
	}

	vehicle_land_detected_s land{};

	if (_land_sub.copy(&land)) {
		_is_landed = land.landed;
	}

	rtl_status_s rtl{};

	if (_rtl_status_sub.copy(&rtl)) {
		_has_vtol_approach = rtl.has_vtol_approach;
	}

	_param_fw_lnd_ang = param_float("FW_LND_ANG", 5.f);
	_param_mis_dist_1wp = param_float("MIS_DIST_1WP", 10000.f);
	_param_nav_acc_rad = param_float("NAV_ACC_RAD", 10.f);
	// The fallback of 0 asks for neither a takeoff nor a landing item.
	_param_mis_tko_land_req = param_int("MIS_TKO_LAND_REQ", 0);
}

// Clears what was learnt from the items of the last mission but keeps the vehicle data, which
// updateData() refreshes next.
void FeasibilityChecker::resetWalk()
{
	_checks_failed.value = 0;
	_found_item_with_position = false;
	_has_vtol_takeoff = false;
	_has_takeoff = false;
	_landing_valid = false;
	// -1 means not seen, since 0 is a valid item index.
	_do_land_start_index = -1;
	_landing_approach_index = -1;
	_mission_item_previous = mission_item_s{};
	_first_waypoint_found = false;
	// NAN marks that there is no earlier position, so the first item is not measured against one.
	_last_lat = (double)NAN;
	_last_lon = (double)NAN;
	_last_cmd = -1;
}

// Gives metres above sea level: 50 m relative with home at 400 m is 450 m. The result is NAN for a
// relative item while the home altitude is unknown.
float FeasibilityChecker::absoluteAltitude(const mission_item_s &item) const
{
	return item.altitude_is_relative ? item.altitude + _home_alt_msl : item.altitude;
}

// The return value tells whether the walk can go on, not whether the mission passed: it is true
// even after a check has set its flag. It is false from the first invalid item until index 0
// starts a new walk.
bool FeasibilityChecker::processNextItem(mission_item_s &item, int index, int count)
{
	if (index == 0) {
		resetWalk();
		updateData();
	}

	// Stored before the validity check, which needs the count to judge jump targets.
	_count = count;

	if (_checks_failed.flags.mission_validity_failed) {
		return false;
	}

	if (!checkMissionItemValidity(item, index)) {
		_checks_failed.flags.mission_validity_failed = true;
		return false;
	}

	// Once a flag is set its check is skipped, so the same kind of failure is reported once per
	// mission. The checks below follow the same pattern.
	if (!_checks_failed.flags.distance_between_waypoints_failed && !checkDistancesBetweenWaypoints(item)) {
		_checks_failed.flags.distance_between_waypoints_failed = true;
	}

	if (!_first_waypoint_found) {
		checkHorizontalDistanceToFirstWaypoint(item);
	}

	if (!_checks_failed.flags.takeoff_failed && !checkTakeoff(item)) {
		_checks_failed.flags.takeoff_failed = true;
	}

	if (!_checks_failed.flags.items_fit_to_vehicle_type_failed && !checkItemsFitToVehicleType(item)) {
		_checks_failed.flags.items_fit_to_vehicle_type_failed = true;
	}

	switch (_vehicle_type) {
	case VehicleType::Vtol:
		if (!_checks_failed.flags.land_pattern_validity_failed && !checkLandPatternValidity(item, index, count - 1)) {
			_checks_failed.flags.land_pattern_validity_failed = true;
		}

		break;

	case VehicleType::FixedWing:
		if (!_checks_failed.flags.land_pattern_validity_failed && !checkLandPatternValidity(item, index, count - 1)) {
			_checks_failed.flags.land_pattern_validity_failed = true;
		}

		// This check needs the item before the landing, so it relies on _mission_item_previous
		// still holding the last one.
		if (!_checks_failed.flags.fixed_wing_land_approach_failed && !checkFixedWingLandApproach(item, index)) {
			_checks_failed.flags.fixed_wing_land_approach_failed = true;
		}

		break;

	case VehicleType::RotaryWing:
		// A multicopter needs no approach pattern, so a plain landing item is enough to count as a
		// landing.
		if (item.nav_cmd == NAV_CMD_LAND) {
			_landing_valid = true;
		}

		break;

	case VehicleType::Other:
		break;
	}

	// This runs after the switch, because the last item is often the landing itself and has to be
	// counted first.
	if (index == count - 1 && !_checks_failed.flags.takeoff_land_available_failed && !checkTakeoffLandAvailable()) {
		_checks_failed.flags.takeoff_land_available_failed = true;
	}

	// Updated last, so that during the checks it still refers to the item before this one.
	_mission_item_previous = item;
	return true;
}

// Rejects items that make the rest of the walk pointless. Messages count items from 1, the code
// from 0.
bool FeasibilityChecker::checkMissionItemValidity(const mission_item_s &item, int index)
{
	// A relative altitude cannot be turned into an absolute one without the home altitude.
	if (MissionBlock::item_contains_position(item) && item.altitude_is_relative && !std::isfinite(_home_alt_msl)) {
		reject("Mission rejected: No home pos, WP %d uses rel alt\t", index + 1);
		events::send<int16_t>(events::ID("navigator_mis_no_home_rel_alt"), kReject,
				      "Mission rejected: No home position, waypoint {1} uses relative altitude", int16_t(index + 1));
		return false;
	}

	if (!command_allowed(item.nav_cmd)) {
		reject("Mission rejected: item %i: unsupported cmd: %d\t", index + 1, int(item.nav_cmd));
		events::send<uint16_t, uint16_t>(events::ID("navigator_mis_unsup_cmd"), kReject,
						 "Mission rejected: item {1}: unsupported command: {2}", uint16_t(index + 1), item.nav_cmd);
		return false;
	}

	// Beyond the checks above, items nothing can fly: positions that are not numbers, frames the
	// navigator does not read as global, jumps outside the mission.
	if (MissionBlock::item_contains_position(item)) {
		// The finite tests are needed because NAN compares false and would pass the range tests.
		// The limits themselves are valid: a latitude of 90 passes and 90.1 does not.
		if (!std::isfinite(item.lat) || !std::isfinite(item.lon) || !std::isfinite(item.altitude)
		    || fabs(item.lat) > 90.0 || fabs(item.lon) > 180.0) {
			reject("Mission rejected: item %i: invalid position\t", index + 1);
			events::send<uint16_t>(events::ID("navigator_mis_invalid_position"), kReject,
					       "Mission rejected: item {1}: invalid position", uint16_t(index + 1));
			return false;
		}

		if (item.frame != NAV_FRAME_GLOBAL && item.frame != NAV_FRAME_GLOBAL_RELATIVE_ALT && item.frame != NAV_FRAME_GLOBAL_INT
		    && item.frame != NAV_FRAME_GLOBAL_RELATIVE_ALT_INT && item.frame != NAV_FRAME_MISSION) {
			reject("Mission rejected: item %i: unsupported frame: %d\t", index + 1, int(item.frame));
			events::send<uint16_t, uint8_t>(events::ID("navigator_mis_unsup_frame"), kReject,
							"Mission rejected: item {1}: unsupported frame: {2}", uint16_t(index + 1), uint8_t(item.frame));
			return false;
		}
	}

	// Targets run from 0 to _count - 1, so in a mission of 5 items a jump to 5 is refused.
	if (item.nav_cmd == NAV_CMD_DO_JUMP && (item.do_jump_mission_index < 0 || item.do_jump_mission_index >= _count)) {
		reject("Mission rejected: item %i: DO_JUMP target %d out of bounds\t", index + 1, int(item.do_jump_mission_index));
		events::send<uint16_t, int16_t>(events::ID("navigator_mis_jump_out_of_bounds"), kReject,
						"Mission rejected: item {1}: DO_JUMP target {2} out of bounds", uint16_t(index + 1),
						item.do_jump_mission_index);
		return false;
	}

	// In the air a mission may begin with a landing as far as this check goes. For fixed wing and
	// VTOL, checkLandPatternValidity() refuses it in either case.
	if (index == 0 && item.nav_cmd == NAV_CMD_LAND && _is_landed) {
		reject("Mission rejected: starts with landing\t");
		events::send(events::ID("navigator_mis_starts_w_landing"), kReject, "Mission rejected: starts with landing");
		return false;
	}

	return true;
}

// Compares neighbouring positions when one of them is a gate; the spacing of other waypoints is
// not limited. Items without a position are passed over and leave the remembered point unchanged,
// so commands in between do not hide a short distance.
bool FeasibilityChecker::checkDistancesBetweenWaypoints(const mission_item_s &item)
{
	if (!MissionBlock::item_contains_position(item) && item.nav_cmd != NAV_CMD_CONDITION_GATE) {
		return true;
	}

	bool ok = true;

	// The first position has no predecessor, and the NAN from resetWalk() skips the measurement.
	if (std::isfinite(_last_lat) && std::isfinite(_last_lon)
	    && (item.nav_cmd == NAV_CMD_CONDITION_GATE || _last_cmd == NAV_CMD_CONDITION_GATE)) {
		const float d = get_distance_to_next_waypoint(item.lat, item.lon, _last_lat, _last_lon);

		// The text message cuts the distance to whole metres and shows 0 here, so the event
		// carries it with three decimals.
		if (d < 0.05f) {
			reject("Distance between waypoint and gate too close: %d meters\t", int(d));
			events::send<float, float>(events::ID("navigator_mis_wp_gate_too_close"), kReject,
						   "Distance between waypoint and gate too close: {1:.3m} (minimum: {2:.3m})", d, 0.05f);
			ok = false;
		}
	}

	_last_lat = item.lat;
	_last_lon = item.lon;
	_last_cmd = item.nav_cmd;
	return ok;
}

// Warns but sets no failure flag, so a distant first waypoint does not reject the mission.
void FeasibilityChecker::checkHorizontalDistanceToFirstWaypoint(const mission_item_s &item)
{
	if (!MissionBlock::item_contains_position(item)) {
		return;
	}

	// Set before the distance is looked at, so the check is done once even when home is unknown.
	_first_waypoint_found = true;

	// A limit of zero or less turns the warning off. With 10000 m, a first waypoint 12000 m away
	// is reported.
	if (_param_mis_dist_1wp > FLT_EPSILON && std::isfinite(_home_lat_lon[0]) && std::isfinite(_home_lat_lon[1])) {
		const float d = get_distance_to_next_waypoint(_home_lat_lon[0], _home_lat_lon[1], item.lat, item.lon);

		if (d >= _param_mis_dist_1wp) {
			reject("First waypoint far away from home: %dm. Correct mission loaded?\t", int(d));
			events::send<uint32_t>(events::ID("navigator_mis_first_wp_far"), {events::LogLevel::Warning, events::LogLevelInternal::Info},
					       "First waypoint far away from home: {1m}. Correct mission loaded?", uint32_t(d));
		}
	}
}

// Lists the commands that may come before the takeoff. Whatever is not listed counts as a
// waypoint, including the takeoff itself.
bool FeasibilityChecker::hasPositionForTakeoffRule(uint16_t cmd)
{
	static const uint16_t without[] = {0, 93, 177, 178, 179, 189, 195, 196, 197, 200, 201, 203, 204, 205, 206, 214, 260, 530,
					   531, 532, 534, 1000, 1001, 2000, 2001, 2003, 2500, 2501, 3000
					  };

	for (uint16_t c : without) {
		if (c == cmd) { return false; }
	}

	return true;
}

bool FeasibilityChecker::checkTakeoff(const mission_item_s &item)
{
	bool ok = true;

	if (item.nav_cmd == NAV_CMD_TAKEOFF || item.nav_cmd == NAV_CMD_VTOL_TAKEOFF) {
		// Brings both kinds of altitude to height above home: 410 m absolute with home at 400 m
		// gives 10 m.
		const float above_home = item.altitude_is_relative ? item.altitude : item.altitude - _home_alt_msl;

		// A takeoff to exactly the home altitude fails too, because 0 is less than FLT_EPSILON.
		if (above_home < FLT_EPSILON) {
			reject("Mission rejected: Takeoff altitude below home altitude!\t");
			events::send<float, float>(events::ID("navigator_mis_takeoff_too_low"), kReject,
						   "Mission rejected: Takeoff altitude below home altitude ({1:.1m_v} < {2:.1m_v})",
						   above_home, 0.f);
			ok = false;
		}

		// This test must come before the flag is updated below, or the takeoff item would find
		// itself and be refused. A second takeoff is refused here.
		if (_found_item_with_position) {
			reject("Mission rejected: takeoff not first waypoint item\t");
			events::send(events::ID("navigator_mis_takeoff_not_first"), kReject,
				     "Mission rejected: takeoff is not the first waypoint item");
			ok = false;
		}

		// Recorded even when the item failed, so that the check at the end does not also complain
		// about a missing takeoff.
		_has_takeoff = true;
		_has_vtol_takeoff = _has_vtol_takeoff || item.nav_cmd == NAV_CMD_VTOL_TAKEOFF;
	}

	if (hasPositionForTakeoffRule(item.nav_cmd)) {
		_found_item_with_position = true;
	}

	return ok;
}

bool FeasibilityChecker::checkItemsFitToVehicleType(const mission_item_s &item)
{
	// Plain takeoff and landing items are left alone; the three VTOL commands need a VTOL.
	if (_vehicle_type != VehicleType::Vtol && (item.nav_cmd == NAV_CMD_VTOL_TAKEOFF || item.nav_cmd == NAV_CMD_VTOL_LAND
			|| item.nav_cmd == NAV_CMD_DO_VTOL_TRANSITION)) {
		reject("Mission rejected: Mission contains VTOL items but vehicle is not a VTOL\t");
		events::send(events::ID("navigator_mis_vtol_items"), kReject,
			     "Mission rejected: Mission contains VTOL items but vehicle is not a VTOL");
		return false;
	}

	return true;
}

// Follows the land start marker and the landing through the mission. It has to see the items in
// order, since it compares their indices, and it can judge a land start without a landing only at
// the last item.
bool FeasibilityChecker::checkLandPatternValidity(const mission_item_s &item, int index, int last_index)
{
	if (item.nav_cmd == NAV_CMD_DO_LAND_START) {
		if (_do_land_start_index >= 0) {
			reject("Mission rejected: more than one land start.\t");
			events::send(events::ID("navigator_mis_multiple_land"), kReject, "Mission rejected: more than one land start commands");
			return false;
		}

		_do_land_start_index = index;
	}

	if (item.nav_cmd == NAV_CMD_LAND || item.nav_cmd == NAV_CMD_VTOL_LAND) {
		// The item before a landing serves as its approach, and index 0 has none.
		if (index == 0) {
			reject("Mission rejected: starts with land waypoint.\t");
			events::send(events::ID("navigator_mis_starts_w_landing2"), kReject, "Mission rejected: starts with landing");
			return false;
		}

		_landing_approach_index = index - 1;
	}

	// A return to launch after the marker is refused here. One that comes before the marker
	// passes.
	if (item.nav_cmd == NAV_CMD_RETURN_TO_LAUNCH && _do_land_start_index >= 0) {
		reject("Mission rejected: land start item before RTL item not possible.\t");
		events::send(events::ID("navigator_mis_land_before_rtl"), kReject,
			     "Mission rejected: land start item before RTL item is not possible");
		return false;
	}

	// With the marker at 4 and the landing at 6 the approach is 5, which is fine. A landing at 2
	// gives 1, and no landing leaves -1; both are below 4 and fail.
	if (index == last_index && _do_land_start_index >= 0 && _landing_approach_index < _do_land_start_index) {
		reject("Mission rejected: invalid land start.\t");
		events::send(events::ID("navigator_mis_invalid_land"), kReject, "Mission rejected: invalid land start");
		return false;
	}

	if (_landing_approach_index >= 0) {
		_landing_valid = true;
	}

	return true;
}

// Compares the descent from the previous item to the landing point with the configured angle. A
// landing whose predecessor has no position is not judged and passes.
bool FeasibilityChecker::checkFixedWingLandApproach(const mission_item_s &item, int index)
{
	if (item.nav_cmd != NAV_CMD_LAND || index == 0 || !MissionBlock::item_contains_position(_mission_item_previous)) {
		return true;
	}

	const mission_item_s &prev = _mission_item_previous;
	const float h = absoluteAltitude(prev) - absoluteAltitude(item);

	// From here on the height is positive, so an approach of zero length gives an infinite slope
	// and is refused below.
	if (h < FLT_EPSILON) {
		reject("Mission rejected: the approach waypoint must be above the landing point.\t");
		events::send(events::ID("navigator_mis_approach_wp_below_land"), kReject,
			     "Mission rejected: the approach waypoint must be above the landing point");
		return false;
	}

	const float d = get_distance_to_next_waypoint(prev.lat, prev.lon, item.lat, item.lon);
	float approach = d;

	if (prev.nav_cmd == NAV_CMD_LOITER_TO_ALT) {
		// The sign of the radius is dropped, since the geometry needs just its size.
		const float r = fabsf(prev.loiter_radius);

		// From inside the circle there is no tangent to the landing point, and the root below
		// would be taken of a negative number.
		if (d <= r) {
			reject("Mission rejected: the landing point must be outside the orbit radius.\t");
			events::send(events::ID("navigator_mis_land_wp_inside_orbit_radius"), kReject,
				     "Mission rejected: the landing point must be outside the orbit radius");
			return false;
		}

		// The aircraft leaves the circle along a tangent, so the path is shorter than the distance
		// to the centre: 500 m with a radius of 300 m leaves 400 m.
		approach = sqrtf(d * d - r * r);

	} else if (prev.nav_cmd != NAV_CMD_WAYPOINT) {
		reject("Mission rejected: unsupported landing approach entrance waypoint type. Only ORBIT_TO_ALT or WAYPOINT allowed.\t");
		events::send(events::ID("navigator_mis_unsupported_landing_approach_wp"), kReject,
			     "Mission rejected: unsupported landing approach entrance waypoint type. Only ORBIT_TO_ALT or WAYPOINT allowed");
		return false;
	}

	// The added 0.1 degrees keeps a slope planned at exactly the limit from failing through
	// rounding.
	const float t = tanf(math::radians(_param_fw_lnd_ang + 0.1f));

	// At 5 degrees t is about 0.0892, so a drop of 40 m over 400 m, a slope of 0.1, is too steep.
	if (h / approach > t) {
		// The angle is split for printing with integers: 5.5 becomes 5 and 5.
		const int whole = int(_param_fw_lnd_ang);
		const int tenth = int((_param_fw_lnd_ang - float(whole)) * 10.f);
		reject("Mission rejected: the landing glide slope is steeper than the vehicle setting of %d.%d degrees.\t", whole,
		       tenth);
		// The first number is the height that fits the present distance, the second the distance
		// the present height needs. For 40 m over 400 m they are 35 and 449, rounded towards the
		// gentler slope.
		reject("Reduce the glide slope, lower the entrance altitude %d meters, or increase the landing approach distance %d meters.\t",
		       int(approach * t), int(ceilf(h / t)));
		events::send<float>(events::ID("navigator_mis_glide_slope_too_steep"), kReject,
				    "Mission rejected: the landing glide slope is steeper than the vehicle setting of {1:.1} degrees",
				    _param_fw_lnd_ang);
		events::send<uint32_t, uint32_t>(events::ID("navigator_mis_correct_glide_slope"), kReject,
						 "Reduce the glide slope, lower the entrance altitude {1m_v}, or increase the landing approach distance {2m}",
						 uint32_t(approach * t), uint32_t(ceilf(h / t)));
		return false;
	}

	_landing_valid = true;
	return true;
}

// Applies the configured requirement to what the whole walk has found, so it gives a meaningful
// answer only after the last item.
bool FeasibilityChecker::checkTakeoffLandAvailable()
{
	switch (_param_mis_tko_land_req) {
	case 1:
		if (!_has_takeoff) {
			reject("Mission rejected: Takeoff waypoint required.\t");
			events::send(events::ID("navigator_mis_takeoff_missing"), kReject, "Mission rejected: takeoff waypoint required");
			return false;
		}

		return true;

	case 2:
		if (!_landing_valid) {
			reject("Mission rejected: Landing waypoint/pattern required.\t");
			events::send(events::ID("navigator_mis_land_missing"), kReject, "Mission rejected: landing waypoint/pattern required");
			return false;
		}

		return true;

	// Both items are needed here, whereas value 4 also accepts a mission that has neither.
	case 3:
		if (!_has_takeoff || !_landing_valid) {
			reject("Mission rejected: Takeoff or Landing item missing.\t");
			events::send(events::ID("navigator_mis_takeoff_or_land_missing"), kReject,
				     "Mission rejected: takeoff or landing item missing");
			return false;
		}

		return true;

	case 5:
		// In the air a takeoff item is not asked for. A landing is, but a VTOL approach known from
		// the return-to-launch status can take its place.
		if (!_is_landed) {
			if (!_landing_valid && !_has_vtol_approach) {
				reject("Mission rejected: Landing waypoint/pattern required.");
				events::send(events::ID("feasibility_mis_in_air_landing_req"), kReject,
					     "Mission rejected: landing waypoint/pattern required");
				return false;
			}

			return true;
		}

	[[fallthrough]]; // landed: as 4
	case 4:
		// Takeoff and landing must come as a pair. The two tests are separate so that the message
		// names the item to add or remove.
		if (_has_takeoff && !_landing_valid) {
			reject("Mission rejected: Add Landing item or remove Takeoff.\t");
			events::send(events::ID("navigator_mis_add_land_or_rm_to"), kReject,
				     "Mission rejected: Add Landing item or remove Takeoff");
			return false;
		}

		if (!_has_takeoff && _landing_valid) {
			reject("Mission rejected: Add Takeoff item or remove Landing.\t");
			events::send(events::ID("navigator_mis_add_to_or_rm_land"), kReject,
				     "Mission rejected: Add Takeoff item or remove Landing");
			return false;
		}

		return true;

	// Other values, 0 among them, set no requirement.
	default:
		return true;
	}
}
