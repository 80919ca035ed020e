/*
 * Flies a stored list of mission items by index. Mission messages supply the record with the
 * index, items are read through the dataman cache, and set_mission_items turns the current one
 * into the setpoint triplet. on_active waits until it is reached and then advances. Takeoffs,
 * landings and transitions may need inserted steps: _work_item_type remembers the step being
 * flown, and until it is back at default the same stored item is loaded again and the handlers
 * choose the next step. The mission result, shared through the navigator, carries validity and
 * progress.
 */
#include "mission.h"

#include "navigator.h"
#include "navigator_vehicle_commands.h"
#include "mission_feasibility_checker.h"
#include "navigator_text.h"

#include <lib/geo/geo.h>
#include <matrix/math.hpp>

#include <cfloat>
#include <cmath>
#include <string.h>

namespace
{

// Five seconds in microseconds, the wait granted to a write of a jump counter.
constexpr hrt_abstime kJumpWriteTimeoutUs = 5000000;

} // namespace

// The cache capacity takes the magnitude of cache_size, while the signed value is kept for
// choosing the range to load.
MissionBase::MissionBase(Navigator *navigator, uint8_t navigator_state_id, int32_t cache_size) :
	MissionBlock(navigator, navigator_state_id),
	ModuleParams(navigator),
	_dataman_cache_size_signed(cache_size),
	_dataman_cache{"mission_dm_cache_miss", uint32_t(cache_size < 0 ? -cache_size : cache_size)}
{
	// 0 is a valid item index, so -1 marks a mission without a landing section;
	// hasMissionLandStart relies on this.
	_mission.land_start_index = -1;
	_mission.land_index = -1;
	_mission.mission_dataman_id = DM_KEY_WAYPOINTS_OFFBOARD_0;
}

// An empty mission at index 0 passes too, so code that wants something to fly also has to test the
// count, as update_mission does. A zero timestamp means that no mission has been taken in yet.
bool MissionBase::isMissionValid() const
{
	return (_mission.current_seq < _mission.count || (_mission.count == 0 && _mission.current_seq == 0))
	       && (_mission.mission_dataman_id == DM_KEY_WAYPOINTS_OFFBOARD_0
		   || _mission.mission_dataman_id == DM_KEY_WAYPOINTS_OFFBOARD_1)
	       && _mission.timestamp != 0 && _navigator->get_mission_result()->valid;
}

bool MissionBase::hasMissionLandStart() const
{
	return _mission.land_start_index >= 0 && _mission.land_index >= 0 && isMissionValid();
}

// True once the mission is past the first position item after the landing start, or is circling at
// that item. With the landing start at 5, its first position item at 6 and the landing at 8, index
// 5 gives false and index 7 gives true.
bool MissionBase::isLanding()
{
	if (!hasMissionLandStart() || !(_mission.land_start_index < _mission.current_seq)
	    || _mission.current_seq > _mission.land_index || !_navigator->get_mission_result()->valid) {
		return false;
	}

	int32_t indices[1] {};
	int found = 0;
	getNextPositionItems(_mission.land_start_index + 1, indices, found, 1);

	if (found == 0) {
		return false;
	}

	if (indices[0] < _mission.current_seq) {
		return true;
	}

	// At the first position item itself, the landing has begun when the vehicle has arrived at the
	// loiter circle used to lose height.
	if (indices[0] == _mission.current_seq && _mission_item.nav_cmd == NAV_CMD_LOITER_TO_ALT) {
		const vehicle_global_position_s &pos = *_navigator->get_global_position();
		// An item without a usable radius falls back to the default, whose sign is dropped so that
		// it can be added to a distance.
		const float radius = (std::isfinite(_mission_item.loiter_radius) && _mission_item.loiter_radius > FLT_EPSILON) ?
				     _mission_item.loiter_radius : fabsf(_navigator->get_loiter_radius());
		return get_distance_to_next_waypoint(pos.lat, pos.lon, _mission_item.lat, _mission_item.lon)
		       <= _navigator->get_acceptance_radius() + radius;
	}

	return false;
}

// Takes in a new mission record and reacts to what changed. The comparisons have to be made before
// _mission is overwritten.
void MissionBase::updateMavlinkMission()
{
	mission_s msg{};

	// Read ahead of the early return, because the fence may become ready without a new mission,
	// and the postponed feasibility check waits for that.
	if (_geofence_status_sub.update(&_geofence_status)) {
		_geofence_status_received = true;
	}

	if (!_mission_sub.update(&msg)) {
		return;
	}

	const bool items_changed = msg.mission_dataman_id != _mission.mission_dataman_id || msg.mission_id != _mission.mission_id;
	const bool data_changed = items_changed || msg.current_seq != _mission.current_seq;

	// A negative index asks to keep the present progress, limited to the new length: at index 7 a
	// new mission of 5 items continues at 4, and an empty one at 0.
	if (msg.current_seq < 0) {
		const int32_t max_seq = msg.count > 0 ? int32_t(msg.count) - 1 : 0;
		msg.current_seq = _mission.current_seq < 0 ? 0 : (_mission.current_seq > max_seq ? max_seq : _mission.current_seq);
	}

	// A mission checked against another fence has to be checked again, even if its items are the
	// same.
	if (msg.geofence_id != _mission.geofence_id) {
		_mission_checked = false;
	}

	_mission = msg;

	if (data_changed) {
		onMissionUpdate(items_changed);
	}

	// Evaluated last, because the feasibility check in onMissionUpdate can change the validity in
	// the mission result.
	_is_current_planned_mission_item_valid = isMissionValid();
}

// Separates new items from a mere change of index. In both cases an active mission rebuilds its
// setpoints at once.
void MissionBase::onMissionUpdate(bool items_changed)
{
	if (items_changed) {
		// The cached items belong to the old mission. The load index of -1 matches no current
		// index, so updateDatamanCache queues the new ones.
		_dataman_cache.invalidate();
		_load_mission_index = -1;

		if (canRunMissionFeasibility()) {
			check_mission_valid(true);
			_mission_checked = true;

		} else {
			// Left for on_inactive or on_active, which run the check once home, position and fence
			// are available.
			_mission_checked = false;
		}
	}

	if (isActive()) {
		_mission_has_been_activated = true;
		_navigator->reset_triplets();
		update_mission();
		set_mission_items();

	} else if (items_changed) {
		_mission_has_been_activated = false;
	}

	// The place of an earlier interruption means nothing after the mission or its index was
	// changed.
	_inactivation_index = -1;
}

// The fence must be ready and carry the id named by the mission; otherwise the items would be
// checked against a different fence.
bool MissionBase::canRunMissionFeasibility()
{
	return _navigator->home_global_position_valid() && _navigator->get_global_position()->timestamp > 0
	       && _geofence_status_received && _geofence_status.geofence_id == _mission.geofence_id
	       && _geofence_status.status == geofence_status_s::GF_STATUS_READY;
}

bool MissionBase::runFeasibility()
{
	MissionFeasibilityChecker checker(_navigator, _dataman_cache.client());
	const bool feasible = checker.checkMissionFeasible(_mission);
	_last_checks_failed = checker.checksFailed();
	return feasible;
}

// Runs the checks when forced or when the mission, the fence or home has changed since the last
// run, and writes the outcome to the shared mission result. Where runsFeasibility is false the
// result is left untouched.
void MissionBase::check_mission_valid(bool forced)
{
	if (!runsFeasibility()) {
		return;
	}

	mission_result_s &result = *_navigator->get_mission_result();
	const uint32_t home_counter = _navigator->get_home_position()->update_count;

	if (!forced && _checked_once && _checked_mission_id == _mission.mission_id
	    && _checked_geofence_id == _mission.geofence_id && _checked_home_counter == home_counter) {
		return;
	}

	_checked_once = true;
	_checked_mission_id = _mission.mission_id;
	_checked_geofence_id = _mission.geofence_id;
	_checked_home_counter = home_counter;
	result.mission_id = _mission.mission_id;
	result.geofence_id = _mission.geofence_id;
	result.home_position_counter = home_counter;
	result.valid = runFeasibility();
	result.seq_total = _mission.count;
	result.seq_reached = -1;
	result.failure = false;
	_navigator->set_mission_result_updated();

	if (!result.valid && _mission.count > 0) {
		KAV_WARN("mission check failed");
	}
}

// Decides whether there is a mission to fly and resets the progress report. It does not set any
// setpoint: callers follow it with set_mission_items, which reads the mission type chosen here.
void MissionBase::update_mission()
{
	if (_mission.count > 0 && _is_current_planned_mission_item_valid && isMissionValid()) {
		// Coming from no mission, the start is announced; a mere change of index during a mission
		// is not.
		if (_mission_type == MissionType::MISSION_TYPE_NONE) {
			nav_info(_navigator, "Executing Mission\t");
			events::send(events::ID("mission_execute"), kNavInfo, "Executing Mission");
		}

		_mission_type = MissionType::MISSION_TYPE_MISSION;

	} else {
		if (_navigator->get_land_detected()->landed) {
			nav_critical(_navigator, "No valid mission available, refusing takeoff\t");
			events::send(events::ID("mission_not_valid_refuse"), kNavError, "No valid mission available, refusing takeoff");

		} else {
			nav_critical(_navigator, "No valid mission available, loitering\t");
			events::send(events::ID("mission_not_valid_loiter"), kNavError, "No valid mission available, loitering");
		}

		_mission_type = MissionType::MISSION_TYPE_NONE;
	}

	// A region of interest set by earlier items must not steer the yaw of the mission that starts
	// here.
	_navigator->get_vroi() = vehicle_roi_s{};
	_navigator->publish_vehicle_roi();
	mission_result_s &result = *_navigator->get_mission_result();

	if (result.valid) {
		_work_item_type = WorkItemType::WORK_ITEM_TYPE_DEFAULT;
		result.failure = false;
		result.seq_reached = -1;
		result.seq_total = _mission.count;
	}

	// At the first item no earlier camera, gimbal or speed command exists that could be replayed.
	if (_mission.current_seq == 0) {
		clearPayloadCache();
	}

	result.finished = false;
	setMissionResult();
}

void MissionBase::setMissionResult()
{
	mission_result_s &result = *_navigator->get_mission_result();
	// The field is unsigned, so a negative index is reported as 0 instead of wrapping.
	result.seq_current = uint16_t(_mission.current_seq > 0 ? _mission.current_seq : 0);
	_navigator->set_mission_result_updated();
}

void MissionBase::updateDatamanCache()
{
	// Loads are queued when the current index differs from the one last loaded for, not in every
	// cycle.
	if (_mission.count > 0 && _mission.current_seq != _load_mission_index) {
		const int32_t last = int32_t(_mission.count) - 1;
		const int32_t start = _mission.current_seq < 0 ? 0 : (_mission.current_seq > last ? last : _mission.current_seq);
		int32_t end = start + _dataman_cache_size_signed;
		end = end < 0 ? 0 : (end > last ? last : end);

		for (int32_t i = start; i < end; ++i) {
			_dataman_cache.load(dm_item_t(_mission.mission_dataman_id), uint32_t(i));
		}

		_load_mission_index = _mission.current_seq;
	}

	// Called in every cycle, also when nothing new was queued, so that pending loads can complete.
	_dataman_cache.update();
}

// Returns false for an index outside the mission as well as for a failed read. The load may wait
// up to MAX_DATAMAN_LOAD_WAIT, so the caller can be held up when the item is not cached.
bool MissionBase::loadMissionItemFromCache(int index, mission_item_s &item)
{
	if (index < 0 || index >= int(_mission.count)) {
		return false;
	}

	return _dataman_cache.loadWait(dm_item_t(_mission.mission_dataman_id), uint32_t(index),
				       reinterpret_cast<uint8_t *>(&item), sizeof(item), MAX_DATAMAN_LOAD_WAIT);
}

// Follows jumps from index until an item that is not a jump is found. Returns 0 with index and
// item set to it, or -1 with index unchanged; item may then hold the last one read. write_jumps
// counts the jumps taken in the store, and backward sets which way a used-up jump is passed.
int MissionBase::getNonJumpItem(int32_t &index, mission_item_s &item, bool write_jumps, bool backward)
{
	if (index < 0 || index >= int32_t(_mission.count)) {
		return -1;
	}

	int32_t current = index;

	for (int iteration = 0; iteration < MAX_JUMP_ITERATION; ++iteration) {
		if (current < 0 || current >= int32_t(_mission.count)) {
			return -1;
		}

		if (!loadMissionItemFromCache(current, item)) {
			nav_critical(_navigator, "Waypoint could not be read.\t");
			events::send<uint16_t>(events::ID("mission_failed_to_read_wp"), kNavError,
					       "Waypoint {1} could not be read", uint16_t(current));
			return -1;
		}

		if (item.nav_cmd != NAV_CMD_DO_JUMP) {
			index = current;
			return 0;
		}

		if (item.do_jump_mission_index < 0 || item.do_jump_mission_index >= int32_t(_mission.count)) {
			KAV_ERR("Do Jump mission index is out of bounds.");
			return -1;
		}

		// A jump that has used its repeats is stepped over: item 4 with count 2 of 2 leads to item
		// 5, or to item 3 when going backward.
		if (item.do_jump_current_count >= item.do_jump_repeat_count || !followsJumps()) {
			current = backward ? current - 1 : current + 1;
			continue;
		}

		// Callers that merely look ahead leave the counter alone, or a repeat would be lost
		// without being flown.
		if (write_jumps) {
			item.do_jump_current_count++;

			if (!_dataman_cache.writeWait(dm_item_t(_mission.mission_dataman_id), uint32_t(current),
						      reinterpret_cast<uint8_t *>(&item), sizeof(item), kJumpWriteTimeoutUs)) {
				nav_critical(_navigator, "DO JUMP waypoint could not be written.\t");
				events::send(events::ID("mission_failed_to_write_do_jump"), kNavError,
					     "DO JUMP waypoint could not be written");
			}

			mission_result_s &result = *_navigator->get_mission_result();
			result.item_do_jump_changed = true;
			result.item_changed_index = int16_t(current);
			// With 3 repeats the first jump raises the count to 1 and reports 2 remaining.
			result.item_do_jump_remaining = int16_t(item.do_jump_repeat_count - item.do_jump_current_count);
			_navigator->set_mission_result_updated();
		}

		current = item.do_jump_mission_index;
	}

	// Ten jumps in a row: no item to fly.
	return -1;
}

// Changes the index and publishes the record, so that others see the progress. The item itself is
// not loaded: _mission_item stays as it was until set_mission_items or the caller loads it.
void MissionBase::setMissionIndex(int32_t index)
{
	if (index != _mission.current_seq) {
		_mission.current_seq = index;
		_mission.timestamp = hrt_absolute_time();
		_mission_pub.publish(_mission);
	}
}

// The index may end up elsewhere than asked, since a jump at the target is followed. On failure
// the current index stays, though with write_jumps counters passed on the way may already have
// been raised.
int MissionBase::goToItem(int32_t index, bool write_jumps)
{
	mission_item_s item{};
	int32_t target = index;

	if (getNonJumpItem(target, item, write_jumps) != 0) {
		return -1;
	}

	setMissionIndex(target);
	return 0;
}

// Walks back through the list in storage order, passing over jumps without following them or
// touching their counters.
int MissionBase::goToPreviousItemIgnoringJumps()
{
	for (int32_t i = _mission.current_seq - 1; i >= 0; --i) {
		mission_item_s item{};

		if (!loadMissionItemFromCache(i, item)) {
			return -1;
		}

		if (item.nav_cmd != NAV_CMD_DO_JUMP) {
			setMissionIndex(i);
			return 0;
		}
	}

	return -1;
}

int MissionBase::goToNextItem()
{
	// The last item has no successor: at index 4 of 5 items this returns -1, which advance_mission
	// takes as the end of the mission.
	if (_mission.current_seq + 1 >= int32_t(_mission.count)) {
		return -1;
	}

	return goToItem(_mission.current_seq + 1, true);
}

// Collects up to max indices of coming position items in flying order; indices must have room for
// max entries. Suppose item 3 jumps to 1 with one repeat left, and 1, 2 and 4 are positions:
// starting at 3 gives 1, 2, 4. After a read error, found holds what was collected so far.
void MissionBase::getNextPositionItems(int32_t start, int32_t *indices, int &found, int max)
{
	found = 0;
	int32_t next = start;

	// Jumps followed without counting them: the counters in the store stay as they are.
	mission_item_s jumps[MAX_JUMP_ITERATION] {};
	int jump_indices[MAX_JUMP_ITERATION] {};
	int num_jumps = 0;

	// The guard ends loops of jumps that pass no position item: a mission of 5 items allows 28
	// steps.
	for (int guard = 0; found < max && next >= 0 && next < int32_t(_mission.count) && guard < int(_mission.count) * 4 + 8;
	     ++guard) {
		mission_item_s item{};

		if (!loadMissionItemFromCache(next, item)) {
			return;
		}

		if (item.nav_cmd == NAV_CMD_DO_JUMP && !followsJumps()) {
			next++;
			continue;
		}

		if (item.nav_cmd == NAV_CMD_DO_JUMP) {
			int j = 0;

			// A jump met again has to continue with its local count, otherwise it would repeat
			// without end in this look-ahead.
			while (j < num_jumps && jump_indices[j] != next) { j++; }

			if (j == num_jumps && num_jumps < MAX_JUMP_ITERATION) {
				jumps[num_jumps] = item;
				jump_indices[num_jumps++] = next;
			}

			// Once the table is full, a further jump is judged by its freshly read item, and its
			// count is not remembered.
			mission_item_s &jump = j < MAX_JUMP_ITERATION ? jumps[j] : item;

			if (jump.do_jump_mission_index >= 0 && jump.do_jump_current_count < jump.do_jump_repeat_count) {
				jump.do_jump_current_count++;
				next = jump.do_jump_mission_index;

			} else {
				next++;
			}

			continue;
		}

		if (item_contains_position(item)) {
			indices[found++] = next;
		}

		next++;
	}
}

// Sets the counters back so that the mission's repeats are flown again on the next run. It stops
// at the first failed read or write, leaving the later counters as they were.
void MissionBase::resetMissionJumpCounter()
{
	for (int i = 0; i < int(_mission.count); ++i) {
		mission_item_s item{};

		if (!loadMissionItemFromCache(i, item)) {
			nav_critical(_navigator, "Mission could not reset jump count.\t");
			events::send(events::ID("mission_failed_set_jump_count"), kNavError, "Mission could not reset jump count");
			return;
		}

		// Jumps already at 0 are skipped, which saves a write to the store.
		if (item.nav_cmd == NAV_CMD_DO_JUMP && item.do_jump_current_count != 0) {
			item.do_jump_current_count = 0;

			if (!_dataman_cache.writeWait(dm_item_t(_mission.mission_dataman_id), uint32_t(i),
						      reinterpret_cast<uint8_t *>(&item), sizeof(item), kJumpWriteTimeoutUs)) {
				KAV_ERR("Could not write mission item for jump count reset.");
				return;
			}
		}
	}
}

// Remembers the latest command of each payload group, a later one replacing the earlier, so that
// on_activation can restore the state the skipped items would have left. A nav_cmd of 0 marks an
// empty slot.
void MissionBase::cacheItem(const mission_item_s &item)
{
	switch (item.nav_cmd) {
	case NAV_CMD_DO_CHANGE_SPEED:
		_last_speed_change_item = item;
		break;

	case NAV_CMD_DO_SET_CAM_TRIGG_DIST:
	case NAV_CMD_IMAGE_START_CAPTURE:
	case NAV_CMD_IMAGE_STOP_CAPTURE:
	case NAV_CMD_DO_TRIGGER_CONTROL:
		_last_camera_trigger_item = item;
		break;

	case NAV_CMD_SET_CAMERA_MODE:
		_last_camera_mode_item = item;
		break;

	case NAV_CMD_DO_GIMBAL_MANAGER_PITCHYAW:
		_last_gimbal_control_item = item;
		break;

	case NAV_CMD_DO_GIMBAL_MANAGER_CONFIGURE:
		_last_gimbal_configure_item = item;
		break;

	// A speed set before a transition is dropped, so it is not replayed for the other flight mode.
	case NAV_CMD_DO_VTOL_TRANSITION:
		_last_speed_change_item = mission_item_s{};
		break;

	default:
		break;
	}
}

// A trigger distance of 0 and an image stop both count as not triggering, although they occupy the
// same slot as the commands that start it.
bool MissionBase::cameraWasTriggering() const
{
	const mission_item_s &t = _last_camera_trigger_item;
	return (t.nav_cmd == NAV_CMD_DO_SET_CAM_TRIGG_DIST && t.params[0] > FLT_EPSILON)
	       || t.nav_cmd == NAV_CMD_IMAGE_START_CAPTURE
	       || (t.nav_cmd == NAV_CMD_DO_TRIGGER_CONTROL && lroundf(t.params[0]) == 1);
}

// The slot is emptied after sending, so repeated calls from on_active send the command once.
void MissionBase::replayCachedItem(mission_item_s &item)
{
	if (item.nav_cmd != 0) {
		issue_command(item);
		item = mission_item_s{};
	}
}

void MissionBase::replayCachedSpeedChangeItem()
{
	replayCachedItem(_last_speed_change_item);
}

void MissionBase::clearPayloadCache()
{
	_last_speed_change_item = mission_item_s{};
	_last_camera_trigger_item = mission_item_s{};
	_last_camera_mode_item = mission_item_s{};
	_last_gimbal_control_item = mission_item_s{};
	_last_gimbal_configure_item = mission_item_s{};
}

// Runs in every active cycle and releases the remembered commands when their time has come: camera
// mode at once, gimbal after an initial climb, trigger and speed once the mission has moved on.
void MissionBase::replayCachedItems()
{
	replayCachedItem(_last_camera_mode_item);

	if (_work_item_type != WorkItemType::WORK_ITEM_TYPE_CLIMB) {
		replayCachedItem(_last_gimbal_configure_item);
		replayCachedItem(_last_gimbal_control_item);
	}

	// After activation at index 4 the trigger and the postponed speed wait until index 5 or later.
	// On a resumed survey leg this starts the images again at the start of the leg, not on the way
	// to it.
	const bool advanced = _mission.current_seq > _mission_activation_index;

	if (advanced && _camera_was_triggering) {
		replayCachedItem(_last_camera_trigger_item);
		_camera_was_triggering = false;
	}

	if (advanced && !_speed_replayed_on_activation) {
		replayCachedSpeedChangeItem();
		_speed_replayed_on_activation = true;
	}
}

void MissionBase::publish_navigator_mission_item()
{
	navigator_mission_item_s item{};
	item.timestamp = hrt_absolute_time();
	item.sequence_current = uint32_t(_mission.current_seq);
	item.nav_cmd = _mission_item.nav_cmd;
	item.latitude = float(_mission_item.lat);
	item.longitude = float(_mission_item.lon);
	item.altitude = _mission_item.altitude;
	item.time_inside = get_time_inside(_mission_item);
	item.acceptance_radius = _mission_item.acceptance_radius;
	item.loiter_radius = _mission_item.loiter_radius;
	item.yaw = _mission_item.yaw;
	item.frame = _mission_item.frame;
	item.origin = _mission_item.origin;
	item.loiter_exit_xtrack = _mission_item.loiter_exit_xtrack;
	item.force_heading = _mission_item.force_heading;
	item.altitude_is_relative = _mission_item.altitude_is_relative;
	item.autocontinue = _mission_item.autocontinue;
	item.vtol_back_transition = _mission_item.vtol_back_transition;
	_navigator_mission_item_pub.publish(item);
}

// Loads the current item afresh from the store and builds its setpoints. Because the stored item
// comes back unchanged, this is also how the next step of a takeoff or landing is reached. Without
// a valid mission, or when the item cannot be read, the mission ends here.
void MissionBase::set_mission_items()
{
	if (_is_current_planned_mission_item_valid && _mission_type == MissionType::MISSION_TYPE_MISSION && isMissionValid()) {
		if (loadMissionItemFromCache(_mission.current_seq, _mission_item)) {
			// Changes the working copy alone, which makes handleLanding take the VTOL branch; the
			// stored item stays a plain landing.
			if (_mission_item.nav_cmd == NAV_CMD_LAND && _navigator->force_vtol()) {
				_mission_item.nav_cmd = NAV_CMD_VTOL_LAND;
			}

			setActiveMissionItems();
			return;
		}

		nav_critical(_navigator, "Mission item could not be set.\t");
		events::send(events::ID("mission_item_set_failed"), kNavError, "Mission item could not be set");
	}

	setEndOfMissionItems();
	_navigator->mode_completed(getNavigatorStateId());
}

// Leaves the vehicle in a defined state: idle on the ground, otherwise loitering. Telling the
// navigator that the mode is completed is up to the caller.
void MissionBase::setEndOfMissionItems()
{
	position_setpoint_triplet_s &triplet = *_navigator->get_position_setpoint_triplet();

	if (_navigator->get_land_detected()->landed) {
		_mission_item.nav_cmd = NAV_CMD_IDLE;

	} else if (!triplet.current.valid || (triplet.current.type != position_setpoint_s::SETPOINT_TYPE_POSITION
					      && triplet.current.type != position_setpoint_s::SETPOINT_TYPE_LOITER)) {
		setLoiterItemFromCurrentPosition(_mission_item);

	} else {
		setLoiterItemFromCurrentPositionSetpoint(_mission_item);
	}

	triplet.previous.valid = false;
	mission_item_to_position_setpoint(_mission_item, &triplet.current);
	triplet.next.valid = false;
	_navigator->get_mission_result()->finished = true;
	_navigator->set_mission_result_updated();
	publish_navigator_mission_item();
	_navigator->set_position_setpoint_triplet_updated();
	_mission_type = MissionType::MISSION_TYPE_NONE;
}

// Stores the altitude to reach before the first leg, or NAN when no climb is needed. For an item
// at 150 m with an acceptance of 5 m, a vehicle at 100 m has to climb to 150 m, while one at 146 m
// flies on directly.
void MissionBase::checkClimbRequired(int32_t index)
{
	int32_t indices[1] {};
	int found = 0;
	getNextPositionItems(index, indices, found, 1);
	_mission_init_climb_altitude_amsl = NAN;
	mission_item_s item{};

	if (found == 0 || !loadMissionItemFromCache(indices[0], item)) {
		return;
	}

	// A fixed wing gains height along its takeoff path, so no separate climb is inserted.
	if (item.nav_cmd == NAV_CMD_TAKEOFF && _navigator->is_fixed_wing()) {
		return;
	}

	const float alt = get_absolute_altitude_for_item(item);

	if (alt > _navigator->get_global_position()->alt + _navigator->get_altitude_acceptance_radius()) {
		_mission_init_climb_altitude_amsl = alt;
	}
}

bool MissionBase::vtolInFixedWing() const
{
	return _navigator->get_vstatus()->is_vtol && _navigator->is_fixed_wing();
}

// Replaces the item by the step to fly now and names that step in new_work_item_type, while
// _work_item_type still tells which step was just completed.
void MissionBase::handleTakeoff(WorkItemType &new_work_item_type, mission_item_s next[], int &num_found)
{
	const bool landed = _navigator->get_land_detected()->landed;
	const vehicle_global_position_s &pos = *_navigator->get_global_position();

	// Inserts a climb at the present position ahead of the real item. The real one is moved to
	// next[0] as a waypoint, so the following setpoint already points to it.
	if (std::isfinite(_mission_init_climb_altitude_amsl) && _work_item_type == WorkItemType::WORK_ITEM_TYPE_DEFAULT) {
		new_work_item_type = WorkItemType::WORK_ITEM_TYPE_CLIMB;
		next[0] = _mission_item;
		next[0].nav_cmd = NAV_CMD_WAYPOINT;
		num_found = num_found > 0 ? num_found : 1;
		_mission_item.nav_cmd = landed ? NAV_CMD_TAKEOFF : NAV_CMD_LOITER_TO_ALT;
		_mission_item.lat = pos.lat;
		_mission_item.lon = pos.lon;
		_mission_item.altitude = _mission_init_climb_altitude_amsl;
		_mission_item.altitude_is_relative = false;
		_mission_item.yaw = NAN;
		_mission_item.autocontinue = true;
		_mission_item.time_inside = 0.f;
		const float height = _mission_init_climb_altitude_amsl - _navigator->get_home_position()->alt;
		// Used up here, after the height was derived from it; otherwise the climb would be
		// inserted again when the item is reloaded.
		_mission_init_climb_altitude_amsl = NAN;
		nav_info(_navigator, "Climb to %.1f meters above home\t", (double)height);
		events::send<float>(events::ID("mission_climb_before_start"), kNavInfo, "Climb to {1:.1m_v} above home", height);
		return;
	}

	// The height has been gained, or needs no climb of its own, so what remains is a flight to the
	// takeoff point.
	if (_mission_item.nav_cmd == NAV_CMD_TAKEOFF && (_work_item_type == WorkItemType::WORK_ITEM_TYPE_CLIMB
			|| (_work_item_type == WorkItemType::WORK_ITEM_TYPE_DEFAULT && _navigator->is_rotary_wing()))) {
		_mission_item.nav_cmd = NAV_CMD_WAYPOINT;
		_mission_item.yaw = NAN;
		return;
	}

	if (_mission_item.nav_cmd != NAV_CMD_VTOL_TAKEOFF) {
		return;
	}

	// VTOL takeoff: climb, turn towards the takeoff point, transition, then fly to the point.
	const bool hovering = _navigator->is_rotary_wing() && !landed;

	switch (_work_item_type) {
	case WorkItemType::WORK_ITEM_TYPE_DEFAULT:
		new_work_item_type = WorkItemType::WORK_ITEM_TYPE_CLIMB;
		_mission_item.yaw = NAN;
		break;

	case WorkItemType::WORK_ITEM_TYPE_CLIMB:
		if (hovering) {
			// The bearing needs the stored takeoff point, so it is taken before that position is
			// replaced by the vehicle's own for turning on the spot.
			_mission_item.yaw = get_bearing_to_next_waypoint(pos.lat, pos.lon, _mission_item.lat, _mission_item.lon);
			_mission_item.lat = pos.lat;
			_mission_item.lon = pos.lon;
			_mission_item.force_heading = true;
			new_work_item_type = WorkItemType::WORK_ITEM_TYPE_ALIGN_HEADING;
		}

		break;

	case WorkItemType::WORK_ITEM_TYPE_ALIGN_HEADING:
		if (hovering) {
			// Measured before the transition item takes the place of the takeoff item.
			const bool move_to_takeoff = get_distance_to_next_waypoint(pos.lat, pos.lon, _mission_item.lat,
						     _mission_item.lon) > _navigator->get_acceptance_radius();
			set_vtol_transition_item(_mission_item, kVtolStateFixedWing);
			_mission_item.yaw = NAN;
			_navigator->get_position_setpoint_triplet()->current.type = position_setpoint_s::SETPOINT_TYPE_POSITION;

			// When the takeoff point is still away, one more pass flies to it. Otherwise the step
			// stays at default and the mission advances after the transition.
			if (move_to_takeoff) {
				new_work_item_type = WorkItemType::WORK_ITEM_TYPE_TRANSITION_AFTER_TAKEOFF;
			}
		}

		break;

	case WorkItemType::WORK_ITEM_TYPE_TRANSITION_AFTER_TAKEOFF:
		_mission_item.nav_cmd = NAV_CMD_WAYPOINT;
		_mission_item.autocontinue = true;
		break;

	default:
		break;
	}
}

// Inserts a waypoint above the landing point. The horizontal position is kept, and the landing
// item itself goes to next[0], so it becomes the next setpoint.
void MissionBase::setMoveToLandItem(WorkItemType &new_work_item_type, mission_item_s next[], int &num_found,
				    float altitude)
{
	new_work_item_type = WorkItemType::WORK_ITEM_TYPE_MOVE_TO_LAND;
	next[0] = _mission_item;
	num_found = num_found > 0 ? num_found : 1;
	_mission_item.nav_cmd = NAV_CMD_WAYPOINT;
	_mission_item.altitude = altitude;
	_mission_item.altitude_is_relative = false;
	_mission_item.autocontinue = true;
	_mission_item.time_inside = 0.f;
	_navigator->reset_position_setpoint(_navigator->get_position_setpoint_triplet()->previous);
}

// Brings the vehicle over the landing point before the descent. A VTOL in fixed-wing flight passes
// through an approach, a transition to hover and, if it then is too far away, a second approach in
// hover; each pass starts from the reloaded landing item.
void MissionBase::handleLanding(WorkItemType &new_work_item_type, mission_item_s next[], int &num_found)
{
	if (_mission_item.nav_cmd != NAV_CMD_LAND && _mission_item.nav_cmd != NAV_CMD_VTOL_LAND) {
		return;
	}

	_mission_item.yaw = NAN;

	if (_navigator->get_land_detected()->landed) {
		return;
	}

	const vehicle_global_position_s &pos = *_navigator->get_global_position();
	position_setpoint_triplet_s &triplet = *_navigator->get_position_setpoint_triplet();
	// Keeps the altitude that was being flown to, so an altitude error at this moment does not
	// become the new target.
	const float current_alt = (triplet.current.valid && triplet.current.type == position_setpoint_s::SETPOINT_TYPE_POSITION)
				  ? triplet.current.alt : pos.alt;

	if (_mission_item.nav_cmd == NAV_CMD_VTOL_LAND && vtolInFixedWing()) {
		// over the landing point at the present altitude, there back to hover (also right after a return
		// started the fixed-wing flight)
		if (_work_item_type == WorkItemType::WORK_ITEM_TYPE_DEFAULT
		    || _work_item_type == WorkItemType::WORK_ITEM_TYPE_TRANSITION_AFTER_TAKEOFF) {
			setMoveToLandItem(new_work_item_type, next, num_found, current_alt);
			_mission_item.vtol_back_transition = true;

		} else if (_work_item_type == WorkItemType::WORK_ITEM_TYPE_MOVE_TO_LAND) {
			set_vtol_transition_item(_mission_item, kVtolStateMulticopter);
			new_work_item_type = WorkItemType::WORK_ITEM_TYPE_MOVE_TO_LAND_AFTER_TRANSITION;
		}

		return;
	}

	const float dist = get_distance_to_next_waypoint(pos.lat, pos.lon, _mission_item.lat, _mission_item.lon);

	// A hovering vehicle farther away than the acceptance radius flies there first. The step flown
	// before is part of the test, so that a finished approach is followed by the descent and not
	// by another approach.
	if (_navigator->is_rotary_wing() && dist > _navigator->get_acceptance_radius()
	    && (_work_item_type == WorkItemType::WORK_ITEM_TYPE_DEFAULT
		|| _work_item_type == WorkItemType::WORK_ITEM_TYPE_MOVE_TO_LAND_AFTER_TRANSITION)) {
		setMoveToLandItem(new_work_item_type, next, num_found, current_alt);
		_mission_item.acceptance_radius = _navigator->get_acceptance_radius();
		_navigator->activate_set_gimbal_neutral_timer(hrt_absolute_time());

	} else if (startPrecLand(_mission_item.land_precision)) {
		new_work_item_type = WorkItemType::WORK_ITEM_TYPE_PRECISION_LAND;
	}
}

void MissionBase::handleVtolTransition(WorkItemType &new_work_item_type, const mission_item_s next[], int num_found)
{
	position_setpoint_triplet_s &triplet = *_navigator->get_position_setpoint_triplet();

	// a hovering VTOL first turns towards the next item, then transitions
	if (_mission_item.nav_cmd == NAV_CMD_DO_VTOL_TRANSITION && _work_item_type == WorkItemType::WORK_ITEM_TYPE_DEFAULT
	    && new_work_item_type == WorkItemType::WORK_ITEM_TYPE_DEFAULT && _navigator->is_rotary_wing()
	    && !_navigator->get_land_detected()->landed && num_found > 0) {
		new_work_item_type = WorkItemType::WORK_ITEM_TYPE_ALIGN_HEADING;
		set_align_mission_item(_mission_item, next[0]);
		mission_item_to_position_setpoint(next[0], &triplet.current);
	}

	// Second pass, after the turn: the current setpoint already is the item to fly to, set in the
	// first pass, and it is released as a position target for the transition.
	if (_work_item_type == WorkItemType::WORK_ITEM_TYPE_ALIGN_HEADING
	    && new_work_item_type == WorkItemType::WORK_ITEM_TYPE_DEFAULT) {
		triplet.previous = triplet.current;
		triplet.current.type = position_setpoint_s::SETPOINT_TYPE_POSITION;
	}
}

// Tells whether a new setpoint really differs from the old one, which decides if the old one
// becomes the previous waypoint.
bool MissionBase::position_setpoint_equal(const position_setpoint_s &a, const position_setpoint_s &b)
{
	const auto close = [](float x, float y) { return fabsf(x - y) < FLT_EPSILON; };
	// An unset yaw or throttle is NAN, which never equals itself; two unset values have to count
	// as the same.
	const auto same = [](float x, float y) { return x == y || (!std::isfinite(x) && !std::isfinite(y)); };
	return a.type == b.type && a.valid == b.valid && close(a.vx, b.vx) && close(a.vy, b.vy) && close(a.vz, b.vz)
	       && close(a.alt, b.alt) && close(a.loiter_radius, b.loiter_radius)
	       && a.loiter_direction_counter_clockwise == b.loiter_direction_counter_clockwise
	       && close(a.acceptance_radius, b.acceptance_radius) && close(a.cruising_speed, b.cruising_speed)
	       && fabs(a.lat - b.lat) < 2.220446049250313e-16 && fabs(a.lon - b.lon) < 2.220446049250313e-16
	       && same(a.yaw, b.yaw) && same(a.cruising_throttle, b.cruising_throttle);
}

// Returns how many entries of next are filled, counted from the front: if the second item cannot
// be read, the result is 1.
int MissionBase::loadNextPositionItems(mission_item_s next[2])
{
	int32_t indices[2] {};
	int found = 0;
	getNextPositionItems(_mission.current_seq + 1, indices, found, 2);
	int loaded = 0;

	while (loaded < found && loadMissionItemFromCache(indices[loaded], next[loaded])) {
		loaded++;
	}

	return loaded;
}

// Returns false when no item follows or it cannot be read. The end of the mission has then been
// set already, so the caller must stop without building setpoints.
bool MissionBase::skipTakeoffInTheAir()
{
	if (!_navigator->is_fixed_wing() || _navigator->get_land_detected()->landed
	    || (_mission_item.nav_cmd != NAV_CMD_TAKEOFF && _mission_item.nav_cmd != NAV_CMD_VTOL_TAKEOFF)
	    || _work_item_type != WorkItemType::WORK_ITEM_TYPE_DEFAULT) {
		return true;
	}

	if (setNextMissionItem() != 0 || !loadMissionItemFromCache(_mission.current_seq, _mission_item)) {
		setEndOfMissionItems();
		return false;
	}

	return true;
}

// Lifts the altitude condition for waypoints where the height does not matter for going on. It
// must run after the item was converted to the current setpoint, which it modifies.
void MissionBase::setLandingAltitudeAcceptance(WorkItemType new_work_item_type, bool landing_sequence)
{
	const bool vtol_hover_to_land = _navigator->is_rotary_wing() && _navigator->get_vstatus()->is_vtol
					&& new_work_item_type == WorkItemType::WORK_ITEM_TYPE_MOVE_TO_LAND;
	const bool fixed_wing_landing = _navigator->is_fixed_wing() && landing_sequence
					&& _mission_item.nav_cmd == NAV_CMD_WAYPOINT;

	if (vtol_hover_to_land || fixed_wing_landing) {
		_navigator->get_position_setpoint_triplet()->current.alt_acceptance_radius = FLT_MAX;
	}
}

// Builds the triplet for the loaded item: a position item goes through the takeoff and landing
// handlers, a gate aims at the items behind it, a delay leaves the current target, and other
// commands go to the transition handler. The command is then issued and the step recorded.
void MissionBase::setActiveMissionItems()
{
	// A fixed wing in the air does not take off again.
	if (!skipTakeoffInTheAir()) {
		return;
	}

	mission_item_s next[2] {};
	int num_found = loadNextPositionItems(next);
	position_setpoint_triplet_s &triplet = *_navigator->get_position_setpoint_triplet();
	// Copied now because the handlers write to the live setpoint; the copy becomes the previous
	// waypoint below.
	const position_setpoint_s current_copy = triplet.current;
	WorkItemType new_work_item_type = WorkItemType::WORK_ITEM_TYPE_DEFAULT;

	if (item_contains_position(_mission_item)) {
		handleTakeoff(new_work_item_type, next, num_found);
		handleLanding(new_work_item_type, next, num_found);

		// a precision landing flies its own setpoint
		if (new_work_item_type != WorkItemType::WORK_ITEM_TYPE_PRECISION_LAND) {
			mission_item_to_position_setpoint(_mission_item, &triplet.current);
		}

		setLandingAltitudeAcceptance(new_work_item_type, isLanding());
		// A multirotor that has to wait at the item gets no next setpoint, so it comes to a stop
		// there instead of flying through.
		const bool brake = _navigator->is_rotary_wing() && (get_time_inside(_mission_item) > FLT_EPSILON
				   || item_has_timeout(_mission_item));

		if (_mission_item.autocontinue && !brake && num_found > 0) {
			mission_item_to_position_setpoint(next[0], &triplet.next);

		} else {
			triplet.next.valid = false;
		}

	} else if (item_contains_gate(_mission_item)) {
		// A gate has no position to fly to as a target of its own, so the two following items
		// serve as current and next.
		if (num_found > 0) {
			mission_item_to_position_setpoint(next[0], &triplet.current);
		}

		if (num_found > 1) {
			mission_item_to_position_setpoint(next[1], &triplet.next);

		} else {
			triplet.next.valid = false;
		}

	} else if (_mission_item.nav_cmd == NAV_CMD_DELAY) {
		triplet.next.valid = false;

	} else {
		handleVtolTransition(new_work_item_type, next, num_found);
	}

	// An approach that has just ended keeps the previous setpoint as set, and an unchanged target
	// must not become its own predecessor.
	if (_work_item_type != WorkItemType::WORK_ITEM_TYPE_MOVE_TO_LAND
	    && !position_setpoint_equal(triplet.current, current_copy)) {
		triplet.previous = current_copy;
	}

	issue_command(_mission_item);
	// Updated after the handlers, since they read the old value to know the completed step.
	_work_item_type = new_work_item_type;
	itemSet();
}

// Moves to the next stored item. During an inserted step it does nothing, as the stored item is
// still to be flown; on_active then loads the same index again.
void MissionBase::advance_mission()
{
	if (_work_item_type != WorkItemType::WORK_ITEM_TYPE_DEFAULT || _mission_type != MissionType::MISSION_TYPE_MISSION) {
		return;
	}

	if (setNextMissionItem() != 0) {
		if (_navigator->get_land_detected()->landed) {
			nav_info(_navigator, "Mission finished, landed\t");
			events::send(events::ID("mission_finished"), kNavInfo, "Mission finished, landed");

		} else {
			nav_info(_navigator, "Mission finished, loitering\t");
			events::send(events::ID("mission_finished_loiter"), kNavInfo, "Mission finished, loitering");
		}

		// The counters are cleared when the last item was reached, so a mission that stopped
		// earlier keeps its remaining repeats.
		if (_mission.current_seq == int32_t(_mission.count) - 1) {
			resetMissionJumpCounter();
		}

		// Tells on_active that no item follows and the end of the mission is to be set.
		_mission_type = MissionType::MISSION_TYPE_NONE;
	}
}

// Turns the landing into a hold above the landing point and moves the index back, so that
// continuing the mission repeats the approach. The item is no longer a landing afterwards, which
// keeps on_active from coming here again.
void MissionBase::do_abort_landing()
{
	if (_mission_type != MissionType::MISSION_TYPE_MISSION || _mission_item.nav_cmd != NAV_CMD_LAND) {
		return;
	}

	const float item_alt = get_absolute_altitude_for_item(_mission_item);
	// Never descends for the hold: with the landing at 10 m and an abort height of 30 m, a vehicle
	// at 25 m climbs to 40 m, while one at 60 m stays at 60 m.
	const float hold_alt = fmaxf(_navigator->get_global_position()->alt, item_alt + float(_navigator->get_land_abort_alt()));
	_mission_item.nav_cmd = NAV_CMD_LOITER_UNLIMITED;
	_mission_item.altitude = hold_alt;
	_mission_item.altitude_is_relative = false;
	_mission_item.loiter_radius = fabsf(_navigator->get_loiter_radius());
	_mission_item.acceptance_radius = _navigator->get_acceptance_radius();
	_mission_item.autocontinue = false;
	position_setpoint_triplet_s &triplet = *_navigator->get_position_setpoint_triplet();
	mission_item_to_position_setpoint(_mission_item, &triplet.current);
	triplet.next.lat = (double)NAN;
	triplet.next.lon = (double)NAN;
	triplet.next.alt = NAN;
	_navigator->set_position_setpoint_triplet_updated();
	const int height = int(hold_alt - item_alt);
	nav_info(_navigator, "Holding at %d m above landing waypoint.\t", height);
	events::send<float>(events::ID("mission_holding_above_landing"), kNavInfo,
			    "Holding at {1:.0m_v} above landing waypoint", float(height));

	// A mission with a landing section restarts at its beginning; otherwise the nearest earlier
	// item that is not a jump has to do.
	if (hasMissionLandStart() && _is_current_planned_mission_item_valid) {
		setMissionIndex(_mission.land_start_index);

	} else {
		goToPreviousItemIgnoringJumps();
	}

	vehicle_command_s vcmd{};
	vcmd.command = navigator_cmd::CMD_DO_REPOSITION;
	vcmd.param1 = -1.f;
	vcmd.param2 = 1.f;
	// Still the landing position: moving the index does not reload _mission_item.
	vcmd.param5 = _mission_item.lat;
	vcmd.param6 = _mission_item.lon;
	vcmd.param7 = hold_alt;
	_navigator->publish_vehicle_command(vcmd);
}

// Returns true without any change if the index is already current. A jump at the index is counted
// and followed, so the resulting index can differ from the one requested.
bool MissionBase::set_current_mission_index(uint16_t index)
{
	// an upload not yet taken in this cycle: the index is for it, and publishing the old record would
	// bring the old mission back
	updateMavlinkMission();

	if (int32_t(index) == _mission.current_seq) {
		return true;
	}

	if (!_navigator->get_mission_result()->valid || index >= _mission.count) {
		return false;
	}

	if (goToItem(index, true) != 0) {
		return false;
	}

	_is_current_planned_mission_item_valid = true;

	if (index == 0) {
		clearPayloadCache();
	}

	if (isActive()) {
		_navigator->reset_triplets();
		update_mission();
		set_mission_items();
	}

	return true;
}

// Keeps the record up to date while another mode flies, and catches up on a check that had to wait
// for home, position or the fence.
void MissionBase::on_inactive()
{
	// Saving waits for disarming; save_mission_state would merely postpone it while armed.
	if (_need_mission_save && !_navigator->is_armed()) {
		save_mission_state();
	}

	updateMavlinkMission();

	if (!_mission_checked && canRunMissionFeasibility()) {
		check_mission_valid(false);
		_mission_checked = true;
	}

	// Lets beforeActivation tell a new flight from a return to the mission within the same one.
	if (!_navigator->is_armed()) {
		_system_disarmed_while_inactive = true;
	}
}

// Stops what the mission had started, such as camera trigger and precision landing, and drops any
// inserted step, so the next activation begins with the stored item.
void MissionBase::on_inactivation()
{
	_navigator->disable_camera_trigger();
	_navigator->stop_capturing_images();

	if (!_navigator->get_land_detected()->landed) {
		_navigator->activate_set_gimbal_neutral_timer(hrt_absolute_time());
	}

	if (_navigator->get_precland()->is_activated()) {
		_navigator->get_precland()->deactivate();
	}

	_work_item_type = WorkItemType::WORK_ITEM_TYPE_DEFAULT;
	_navigator->get_mission_result()->seq_reached = -1;
	_navigator->set_mission_result_updated();
	_mission_type = MissionType::MISSION_TYPE_NONE;
	// Remembered so that on_activation can return to the start of an interrupted survey leg.
	_inactivation_index = _mission.current_seq;
}

// Forces a new check, and starts a mission over if it had been activated, stands at its last item
// and the vehicle was disarmed in the meantime.
void Mission::beforeActivation()
{
	_need_mission_save = true;
	check_mission_valid(true);
	_mission_checked = true;
	_is_current_planned_mission_item_valid = isMissionValid();

	if (_system_disarmed_while_inactive && _mission_has_been_activated && _mission.count > 0
	    && _mission.current_seq == int32_t(_mission.count) - 1) {
		resetMissionJumpCounter();
		// Items cached before the reset may still hold old jump counts, so they are dropped before
		// the first item is looked up.
		_dataman_cache.invalidate();
		_load_mission_index = -1;

		if (goToItem(0, true) == 0) {
			_navigator->reset_cruising_speed();
			_navigator->get_vroi() = vehicle_roi_s{};
			_navigator->publish_vehicle_roi();
			setMissionResult();
		}
	}
}

// Takes in the latest record, rebuilds the payload state of the passed items, decides where to
// resume and then sets the first setpoints. The order matters: beforeActivation and the resume can
// both move the index, and the climb check has to see the final one.
void MissionBase::on_activation()
{
	updateMavlinkMission();
	beforeActivation();
	_system_disarmed_while_inactive = false;
	_mission_has_been_activated = true;
	update_mission();

	// The payload commands of the items already passed, replayed once the mission moves on.
	if (_mission.current_seq > 0) {
		clearPayloadCache();

		for (int32_t i = 0; i < _mission.current_seq; ++i) {
			mission_item_s item{};

			// An unreadable item is passed over; its command is missing from the restored state,
			// but the activation goes on.
			if (loadMissionItemFromCache(i, item)) {
				cacheItem(item);
			}
		}
	}

	_camera_was_triggering = cameraWasTriggering();
	_speed_replayed_on_activation = false;
	int32_t resume_indices[1] {};
	int resume_found = 0;

	// If interrupted on the way to item 6 while taking images, with item 5 a position, the mission
	// resumes at 5. Index 0 has no item before it.
	if (_inactivation_index > 0 && _camera_was_triggering) {
		getPreviousPositionItems(_inactivation_index, resume_indices, resume_found, 1);
	}

	if (resume_found > 0) {
		// the images of the interrupted leg are taken again from its start
		setMissionIndex(resume_indices[0]);
		_align_heading_necessary = true;

	} else {
		replayCachedSpeedChangeItem();
		_speed_replayed_on_activation = true;
	}
	checkClimbRequired(_mission.current_seq);
	set_mission_items();
	// Taken after the index is settled, since replayCachedItems compares against it to see whether
	// the mission has moved on.
	_mission_activation_index = _mission.current_seq;
	_inactivation_index = -1;
	_navigator->reset_cruising_speed();
}

// One cycle of the running mission: take in changes, adjust to a moved home, release remembered
// payload commands, and advance when the item is reached. Abort and precision landing are looked
// at afterwards, so they act on the item that is current by then.
void MissionBase::on_active()
{
	updateMavlinkMission();
	updateDatamanCache();

	const uint32_t home_counter = _navigator->get_home_position()->update_count;

	if (home_counter != _home_update_counter) {
		if (_home_update_counter != 0 && item_contains_position(_mission_item)) {
			position_setpoint_triplet_s &triplet = *_navigator->get_position_setpoint_triplet();
			// For an item 50 m above home, a home corrected from 100 m to 110 m moves the target
			// from 150 m to 160 m; the same 10 m are added to the neighbouring setpoints.
			const float delta = get_absolute_altitude_for_item(_mission_item) - triplet.current.alt;

			if (triplet.previous.valid && std::isfinite(triplet.previous.alt)) { triplet.previous.alt += delta; }

			triplet.current.alt += delta;

			if (triplet.next.valid && std::isfinite(triplet.next.alt)) { triplet.next.alt += delta; }

			_navigator->set_position_setpoint_triplet_updated();
		}

		// The first pass merely stores the counter, as there is no earlier home to correct from.
		_home_update_counter = home_counter;
	}

	if (!_mission_checked && canRunMissionFeasibility()) {
		check_mission_valid(false);
		_mission_checked = true;
		update_mission();
		set_mission_items();
	}

	// Back at the start of a repeated leg, the vehicle is turned along the leg before it moves on,
	// unless the item demands a yaw of its own.
	if (_align_heading_necessary && _waypoint_position_reached) {
		_align_heading_necessary = false;
		int32_t indices[1] {};
		int found = 0;
		getNextPositionItems(_mission.current_seq + 1, indices, found, 1);
		mission_item_s next{};

		if (found > 0 && loadMissionItemFromCache(indices[0], next) && !std::isfinite(_mission_item.yaw)) {
			_mission_item.yaw = get_bearing_to_next_waypoint(_mission_item.lat, _mission_item.lon, next.lat, next.lon);
			_mission_item.force_heading = true;
			mission_item_to_position_setpoint(_mission_item, &_navigator->get_position_setpoint_triplet()->current);
			_navigator->set_position_setpoint_triplet_updated();
		}
	}

	replayCachedItems();

	if (_mission_type == MissionType::MISSION_TYPE_MISSION && is_mission_item_reached_or_completed()) {
		// An initial climb is not an item of the mission, so reaching its height must not report
		// the item as done.
		if (_work_item_type != WorkItemType::WORK_ITEM_TYPE_CLIMB) {
			_navigator->get_mission_result()->seq_reached = _mission.current_seq;
			_navigator->set_mission_result_updated();
		}

		if (_mission_item.autocontinue) {
			// Kept because set_mission_items replaces the step; the choice below depends on the
			// one just completed.
			const WorkItemType work = _work_item_type;
			advance_mission();

			if (work != WorkItemType::WORK_ITEM_TYPE_DEFAULT) {
				// the inserted step is done: fly the stored item itself
				set_mission_items();

			} else if (_mission_type == MissionType::MISSION_TYPE_MISSION) {
				set_mission_items();

			} else {
				setEndOfMissionItems();
				_navigator->mode_completed(getNavigatorStateId());
			}
		}
	}

	updateYawForRegionOfInterest();

	if (_mission_item.nav_cmd == NAV_CMD_LAND && _navigator->abort_landing()) {
		do_abort_landing();
	}

	PrecLand &precland = *_navigator->get_precland();

	// The precision landing runs as long as it is the present step, and is shut down when a new
	// item or an abort has replaced that step.
	if (_work_item_type == WorkItemType::WORK_ITEM_TYPE_PRECISION_LAND) {
		precland.runActive();

	} else if (precland.is_activated()) {
		precland.deactivate();
	}

	updateAltToAvoidTerrainCollisionAndRepublishTriplet(_mission_item);
}

// Stores the index reached, so the mission can continue from it later. The stored record is
// rewritten if it describes the same mission with another index; one of a different mission is
// left alone, and an unreadable one is replaced.
void MissionBase::save_mission_state()
{
	if (_navigator->is_armed()) {
		_need_mission_save = true;
		return;
	}

	_need_mission_save = false;
	mission_s stored{};
	DatamanClient &client = _dataman_cache.client();

	if (client.readSync(DM_KEY_MISSION_STATE, 0, reinterpret_cast<uint8_t *>(&stored), sizeof(stored), 5000000)) {
		if (stored.count == _mission.count && stored.mission_dataman_id == _mission.mission_dataman_id
		    && stored.mission_id == _mission.mission_id) {
			if (stored.current_seq != _mission.current_seq
			    && !client.writeSync(DM_KEY_MISSION_STATE, 0, reinterpret_cast<uint8_t *>(&_mission), sizeof(_mission),
						 5000000)) {
				KAV_ERR("Can't save mission state");
			}
		}

		return;
	}

	nav_critical(_navigator, "Invalid mission state.\t");
	events::send(events::ID("mission_invalid_mission_state"), kNavError, "Invalid mission state");

	if (!client.writeSync(DM_KEY_MISSION_STATE, 0, reinterpret_cast<uint8_t *>(&_mission), sizeof(_mission), 5000000)) {
		KAV_ERR("Can't save mission state");
	}
}

int MissionBase::goToNextPositionItem()
{
	int32_t indices[1] {};
	int found = 0;
	getNextPositionItems(_mission.current_seq + 1, indices, found, 1);

	if (found == 0) {
		return -1;
	}

	setMissionIndex(indices[0]);
	return 0;
}

// Searches from the item before start towards the beginning, so the nearest comes first. Jumps are
// not followed: the order is that of the list, not necessarily the one flown.
void MissionBase::getPreviousPositionItems(int32_t start, int32_t *indices, int &found, int max)
{
	found = 0;

	for (int32_t i = start - 1; i >= 0 && found < max; --i) {
		mission_item_s item{};

		if (!loadMissionItemFromCache(i, item)) {
			return;
		}

		if (item_contains_position(item)) {
			indices[found++] = i;
		}
	}
}

int MissionBase::goToPreviousPositionItem()
{
	int32_t indices[1] {};
	int found = 0;
	getPreviousPositionItems(_mission.current_seq, indices, found, 1);

	if (found == 0) {
		return -1;
	}

	setMissionIndex(indices[0]);
	return 0;
}

// Selects the position item nearest to the vehicle, altitude included, and returns its index. It
// returns -1 without moving the index if no item qualifies or one cannot be read. Of two equally
// near items the earlier wins.
int MissionBase::setMissionToClosestItem()
{
	const vehicle_global_position_s &pos = *_navigator->get_global_position();
	const float home_alt = _navigator->get_home_position()->alt;
	int32_t closest = -1;
	float best = INFINITY;

	for (int32_t i = 0; i < int32_t(_mission.count); ++i) {
		mission_item_s item{};

		if (!loadMissionItemFromCache(i, item)) {
			nav_critical(_navigator, "Could not set mission closest to position.\t");
			events::send(events::ID("mission_failed_set_closest"), kNavError, "Could not set mission closest to position");
			return -1;
		}

		// A plain fixed wing must not join the mission at the landing point itself, without the
		// approach leading to it.
		if (!item_contains_position(item)
		    || (item.nav_cmd == NAV_CMD_LAND && _navigator->is_fixed_wing() && !_navigator->get_vstatus()->is_vtol)) {
			continue;
		}

		float dist_xy = 0.f;
		float dist_z = 0.f;
		const float d = get_distance_to_point_global_wgs84(item.lat, item.lon,
				get_absolute_altitude_for_item(item, home_alt), pos.lat, pos.lon, pos.alt, dist_xy, dist_z);

		if (d < best) {
			best = d;
			closest = i;
		}
	}

	if (closest >= 0) {
		setMissionIndex(closest);
	}

	return closest;
}

// Counterpart of setActiveMissionItems for flying mission items during a return: the path is kept,
// but waiting times and takeoffs are not carried out. Landings go through the same handler and
// steps as in a normal mission.
void MissionBase::flyAsReturnStep(mission_item_s &next, bool has_next, bool landing_sequence)
{
	position_setpoint_triplet_s &triplet = *_navigator->get_position_setpoint_triplet();
	const position_setpoint_s current_copy = triplet.current;
	WorkItemType new_work_item_type = WorkItemType::WORK_ITEM_TYPE_DEFAULT;

	if (item_contains_position(_mission_item)) {
		if (_mission_item.nav_cmd == NAV_CMD_LAND || _mission_item.nav_cmd == NAV_CMD_VTOL_LAND) {
			// handleLanding may put the landing item into the first slot when it inserts an
			// approach, so next and has_next are read back afterwards.
			mission_item_s after[2] {next, mission_item_s{}};
			int num_after = has_next ? 1 : 0;
			handleLanding(new_work_item_type, after, num_after);
			next = after[0];
			has_next = num_after > 0;

		} else {
			// A loiter to altitude keeps its command, because the height change is part of the
			// path; other positions are simply flown through.
			if (_mission_item.nav_cmd != NAV_CMD_LOITER_TO_ALT) {
				_mission_item.nav_cmd = NAV_CMD_WAYPOINT;
			}

			_mission_item.autocontinue = true;
			_mission_item.time_inside = 0.f;
		}

		mission_item_to_position_setpoint(_mission_item, &triplet.current);
		setLandingAltitudeAcceptance(new_work_item_type, landing_sequence);

		if (has_next) {
			mission_item_to_position_setpoint(next, &triplet.next);

		} else {
			triplet.next.valid = false;
		}
	}

	if (_work_item_type != WorkItemType::WORK_ITEM_TYPE_MOVE_TO_LAND
	    && !position_setpoint_equal(triplet.current, current_copy)) {
		triplet.previous = current_copy;
	}

	issue_command(_mission_item);
	_work_item_type = new_work_item_type;
	itemSet();
}

// Common end of setting an item. The reached state is reset, or the new item could count as
// reached through the state of the old one.
void MissionBase::itemSet()
{
	reset_mission_item_reached();
	_mission_type = MissionType::MISSION_TYPE_MISSION;
	setMissionResult();
	publish_navigator_mission_item();
	_navigator->set_position_setpoint_triplet_updated();
}

// Expects _mission_item to hold the item at the current index already; here the following position
// is looked up and added.
void MissionBase::flyWithNextPositionItem()
{
	int32_t indices[1] {};
	int found = 0;
	getNextPositionItems(_mission.current_seq + 1, indices, found, 1);
	mission_item_s next{};
	const bool has_next = found > 0 && loadMissionItemFromCache(indices[0], next);
	flyAsReturnStep(next, has_next, isLanding());
}

// Turns a multirotor towards the region of interest while it flies the mission. Takeoff, landing,
// transition and the turn before it are left out, since they depend on their own heading.
void MissionBase::updateYawForRegionOfInterest()
{
	const vehicle_roi_s &roi = _navigator->get_vroi();
	position_setpoint_triplet_s &triplet = *_navigator->get_position_setpoint_triplet();
	const uint16_t cmd = _mission_item.nav_cmd;

	if (_param_mis_mnt_yaw_ctl.get() != 0 || !_navigator->is_rotary_wing() || roi.mode == vehicle_roi_s::ROI_NONE
	    || cmd == NAV_CMD_LAND || cmd == NAV_CMD_TAKEOFF || cmd == NAV_CMD_VTOL_TAKEOFF || cmd == NAV_CMD_VTOL_LAND
	    || cmd == NAV_CMD_DO_VTOL_TRANSITION || _work_item_type == WorkItemType::WORK_ITEM_TYPE_ALIGN_HEADING
	    || !triplet.current.valid) {
		return;
	}

	double target_lat = triplet.current.lat;
	double target_lon = triplet.current.lon;
	float offset = 0.f;

	if (roi.mode == vehicle_roi_s::ROI_WPNEXT) {
		offset = roi.yaw_offset;

	} else if (roi.mode == vehicle_roi_s::ROI_LOCATION) {
		target_lat = roi.lat;
		target_lon = roi.lon;

	} else {
		return;
	}

	const vehicle_global_position_s &pos = *_navigator->get_global_position();

	// Close to the target the bearing swings with small movements, so the last yaw is kept there.
	// Farther away a bearing of 3.0 rad with an offset of 0.5 rad is wrapped from 3.5 to about
	// -2.78.
	if (get_distance_to_next_waypoint(pos.lat, pos.lon, target_lat, target_lon) > _navigator->get_acceptance_radius()) {
		const float yaw = matrix::wrap_pi(get_bearing_to_next_waypoint(pos.lat, pos.lon, target_lat, target_lon) + offset);
		// Written to the item as well as to the setpoint, so that both ask for the same heading.
		_mission_item.yaw = yaw;
		triplet.current.yaw = yaw;

	} else if (!std::isfinite(triplet.current.yaw)) {
		_mission_item.yaw = NAN;
		triplet.current.yaw = NAN;
	}

	publish_navigator_mission_item();
	_navigator->set_position_setpoint_triplet_updated();
}
