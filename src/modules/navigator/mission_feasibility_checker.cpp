/*
 * Decides whether a stored mission may be flown, reading its items one by one from dataman. The
 * general item checks run first, and only if they pass is the mission read again and compared with
 * the geofence. The outcome is returned and also kept in the warning flag of the shared mission
 * result, which read failures set directly.
 */
#include "mission_feasibility_checker.h"

#include "navigator.h"
#include "navigator_text.h"

namespace
{

// Upper limit for one blocking item read, 5 seconds in microseconds.
constexpr hrt_abstime kReadTimeoutUs = 5000000;

} // namespace

bool MissionFeasibilityChecker::readItem(const mission_s &mission, size_t index, mission_item_s &item)
{
	if (_client.readSync(dm_item_t(mission.mission_dataman_id), uint32_t(index), reinterpret_cast<uint8_t *>(&item),
			     sizeof(item), kReadTimeoutUs)) {
		return true;
	}

	// Set here because the caller returns straight away on a failed read, before it writes the
	// flag itself.
	_navigator->get_mission_result()->warning = true;
	nav_critical(_navigator, "Mission rejected: dataman read failed at item %zu (dm_id=%u)\t", index,
		     unsigned(mission.mission_dataman_id));
	events::send<uint16_t, uint8_t>(events::ID("navigator_mis_dm_read_fail"), kNavError,
					"Mission rejected: dataman read failed at item {1} (dm_id={2})", uint16_t(index),
					mission.mission_dataman_id);
	return false;
}

bool MissionFeasibilityChecker::checkMissionAgainstGeofence(const mission_s &mission)
{
	Geofence &geofence = _navigator->get_geofence();

	// Checked before any item is read, since a fence defined around home cannot be evaluated
	// without it.
	if (geofence.isHomeRequired() && !_navigator->home_global_position_valid()) {
		nav_critical(_navigator, "Geofence requires valid home position\t");
		events::send(events::ID("navigator_mis_geofence_no_home"), kNavError, "Geofence requires a valid home position");
		return false;
	}

	for (size_t i = 0; i < mission.count; ++i) {
		mission_item_s item{};

		if (!readItem(mission, i, item)) {
			return false;
		}

		if (item.altitude_is_relative) {
			if (!_navigator->home_alt_valid()) {
				nav_critical(_navigator, "Geofence requires valid home position\t");
				events::send(events::ID("navigator_mis_geofence_no_home2"), kNavError,
					     "Geofence requires a valid home position");
				return false;
			}

			// The fence check is given absolute altitudes. Only the local copy changes; the stored
			// item stays relative.
			item.altitude += _navigator->get_home_position()->alt;
		}

		if (MissionBlock::item_contains_position(item)
		    && !geofence.checkPointAgainstAllGeofences(item.lat, item.lon, item.altitude)) {
			// Numbered from 1 for the operator, so index 0 is waypoint 1; the read failure message
			// gives the index from 0.
			nav_critical(_navigator, "Geofence violation for waypoint %zu\t", i + 1);
			events::send<int16_t>(events::ID("navigator_mis_geofence_violation"), kNavError,
					      "Geofence violation for waypoint {1}", int16_t(i + 1));
			return false;
		}
	}

	return true;
}

bool MissionFeasibilityChecker::checkMissionFeasible(const mission_s &mission)
{
	mission_result_s &result = *_navigator->get_mission_result();
	result.warning = false;

	// An empty mission is not feasible, but it raises no warning. The same holds below while the
	// home altitude is unknown.
	if (mission.count == 0) {
		return false;
	}

	if (!_navigator->home_alt_valid()) {
		nav_info(_navigator, "Not yet ready for mission, no position lock.\t");
		events::send(events::ID("navigator_mis_no_pos_lock"), kNavInfo, "Not yet ready for mission, no position lock");
		return false;
	}

	_feasibility_checker.setOrbPublication(_navigator->mavlink_log_pub());
	bool walked_all = true;

	for (size_t i = 0; i < mission.count; ++i) {
		mission_item_s item{};

		if (!readItem(mission, i, item)) {
			return false;
		}

		// False ends the walk early and makes the mission infeasible, whatever the remaining items
		// contain.
		if (!_feasibility_checker.processNextItem(item, int(i), int(mission.count))) {
			walked_all = false;
			break;
		}
	}

	// The order matters: the geofence pass reads every item again and can report its own errors,
	// so it is skipped once an earlier check has failed.
	const bool feasible = walked_all && !_feasibility_checker.someCheckFailed() && checkMissionAgainstGeofence(mission);
	result.warning = !feasible;
	return feasible;
}
