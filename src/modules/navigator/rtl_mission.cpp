/*
 * Flies the returns that follow the stored mission: straight to its landing part, forward along
 * the rest of it, or backward to its start and then home. Each variant selects its first mission
 * item in beforeActivation() and turns the current item into setpoints in setActiveMissionItems().
 * The work item type records which intermediate step is running, so that the next call continues
 * from there. RtlBase adds the shared transition to fixed-wing flight and remembers where the
 * mission was before the return.
 */
#include "rtl_mission.h"

#include "navigator.h"
#include "navigator_text.h"

#include <lib/geo/geo.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

RtlBase::RtlBase(Navigator *navigator, int32_t cache_size) :
	MissionBase(navigator, vehicle_status_s::NAVIGATION_STATE_AUTO_RTL, cache_size)
{
}

// Default for variants without an estimate of their own: only the timestamp is filled in.
rtl_time_estimate_s RtlBase::calc_rtl_time_estimate()
{
	rtl_time_estimate_s estimate{};
	estimate.timestamp = hrt_absolute_time();
	return estimate;
}

// Returns true when a transition was issued. The caller then has to stop, because _mission_item
// now holds the transition instead of the mission item. Requiring the default work item keeps it
// from interrupting a step that is already running.
bool RtlBase::startTransitionToFixedWing()
{
	if (!_navigator->get_vstatus()->is_vtol || !_navigator->is_rotary_wing() || _navigator->get_land_detected()->landed
	    || workItemType() != WorkItemType::WORK_ITEM_TYPE_DEFAULT) {
		return false;
	}

	position_setpoint_triplet_s &triplet = *_navigator->get_position_setpoint_triplet();

	if (!triplet.current.valid) {
		// the return starts from reset setpoints: the transition starts where the vehicle is
		const vehicle_global_position_s &pos = *_navigator->get_global_position();
		triplet.current.lat = pos.lat;
		triplet.current.lon = pos.lon;
		triplet.current.alt = pos.alt;
		triplet.current.timestamp = hrt_absolute_time();
		triplet.current.valid = true;
	}

	triplet.current.type = position_setpoint_s::SETPOINT_TYPE_POSITION;
	set_vtol_transition_item(_mission_item, kVtolStateFixedWing);
	_mission_item.yaw = _navigator->get_local_position()->heading;
	issue_command(_mission_item);
	// Marks the transition as running, so the next call does not start it again.
	_work_item_type = WorkItemType::WORK_ITEM_TYPE_TRANSITION_AFTER_TAKEOFF;
	itemSet();
	return true;
}

void RtlBase::on_inactive()
{
	MissionBase::on_inactive();
	// Updated while the return is inactive, so at activation it still holds the last mission item.
	// It is -1 if the vehicle was not flying the mission, and the variants then look for the
	// closest item.
	_mission_index_prior_rtl = _navigator->get_vstatus()->nav_state == vehicle_status_s::NAVIGATION_STATE_AUTO_MISSION ?
				   _mission.current_seq : -1;
}

void RtlDirectMissionLand::beforeActivation()
{
	_needs_climbing = false;
	_is_current_planned_mission_item_valid = false;

	// On the ground, without a landing part or when the jump to its start fails, the item stays
	// invalid and no climb is requested.
	if (hasMissionLandStart() && !_navigator->get_land_detected()->landed
	    && goToItem(_mission.land_start_index, false) == 0) {
		_is_current_planned_mission_item_valid = true;
		_needs_climbing = _navigator->get_global_position()->alt < _rtl_alt || _enforce_rtl_alt;
	}
}

void RtlDirectMissionLand::setActiveMissionItems()
{
	position_setpoint_triplet_s &triplet = *_navigator->get_position_setpoint_triplet();

	// The climb goes in before the first landing item and replaces it in _mission_item for this
	// step; the mission index does not move.
	if (_needs_climbing && workItemType() == WorkItemType::WORK_ITEM_TYPE_DEFAULT) {
		const vehicle_global_position_s &pos = *_navigator->get_global_position();
		_mission_item.nav_cmd = _navigator->is_rotary_wing() ? NAV_CMD_WAYPOINT : NAV_CMD_LOITER_TO_ALT;
		_mission_item.lat = pos.lat;
		_mission_item.lon = pos.lon;
		_mission_item.altitude = _rtl_alt;
		_mission_item.altitude_is_relative = false;
		_mission_item.acceptance_radius = _navigator->get_acceptance_radius();
		_mission_item.loiter_radius = fabsf(_navigator->get_loiter_radius());
		_mission_item.autocontinue = true;
		_mission_item.time_inside = 0.f;
		_mission_item.yaw = NAN;
		nav_info(_navigator, "RTL Mission land: climb to %d m\t", int(ceilf(_rtl_alt)));
		events::send<int32_t>(events::ID("rtl_mission_land_climb"), kNavInfo, "RTL Mission land: climb to {1m_v}",
				      int32_t(ceilf(_rtl_alt)));
		// Cleared at once so that the climb is flown a single time per activation.
		_needs_climbing = false;
		mission_item_to_position_setpoint(_mission_item, &triplet.current);
		triplet.next.valid = false;
		_work_item_type = WorkItemType::WORK_ITEM_TYPE_CLIMB;
		itemSet();
		return;
	}

	if (!startTransitionToFixedWing()) {
		flyWithNextPositionItem();
	}
}

// Adds up the legs from the vehicle through the landing part to the end of the mission; each item
// with a position becomes the start of the next leg.
rtl_time_estimate_s RtlDirectMissionLand::calc_rtl_time_estimate()
{
	_rtl_time_estimator.update();
	_rtl_time_estimator.setVehicleType(_navigator->get_vstatus()->vehicle_type);
	_rtl_time_estimator.reset();

	if (!hasMissionLandStart()) {
		return _rtl_time_estimator.getEstimate();
	}

	const vehicle_global_position_s &pos = *_navigator->get_global_position();
	// Items already flown are left out: with the landing part starting at 8 and the current item
	// at 10 the sum starts at 10, while with the current item at 3 it starts at 8.
	const int32_t start = isActive() ? std::max(_mission.land_start_index, _mission.current_seq) : _mission.land_start_index;
	const bool climbing = isActive() ? workItemType() == WorkItemType::WORK_ITEM_TYPE_CLIMB :
			      (pos.alt < _rtl_alt || _enforce_rtl_alt);
	float alt = pos.alt;

	if (climbing) {
		if (_rtl_alt - pos.alt > FLT_EPSILON || _enforce_rtl_alt) {
			_rtl_time_estimator.addVertDistance(_rtl_alt - pos.alt);
		}

		// Altitude at which the first leg starts. From 120 m with a return altitude of 100 m it is
		// 100 m when enforced and 120 m otherwise.
		alt = _enforce_rtl_alt ? _rtl_alt : fmaxf(_rtl_alt, pos.alt);
	}

	double lat = pos.lat;
	double lon = pos.lon;
	const bool fixed_wing = _navigator->is_fixed_wing();
	const bool vtol = _navigator->get_vstatus()->is_vtol;

	for (int32_t i = start; i < int32_t(_mission.count); ++i) {
		mission_item_s item{};

		if (!loadMissionItemFromCache(i, item)) {
			// With an item that cannot be read the sum would be too short, so the partial result
			// is dropped.
			_rtl_time_estimator.reset();
			return _rtl_time_estimator.getEstimate();
		}

		if (!item_contains_position(item)) {
			continue;
		}

		const float item_alt = get_absolute_altitude_for_item(item);
		float hor = get_distance_to_next_waypoint(lat, lon, item.lat, item.lon);
		float n = 0.f;
		float e = 0.f;
		get_vector_to_next_waypoint(lat, lon, item.lat, item.lon, n, e);
		const matrix::Vector2f dir{n, e};
		// A zero radius in the item means the default one; the sign only gives the direction and
		// is removed.
		const float radius = fabsf(item.loiter_radius) > FLT_EPSILON ? fabsf(item.loiter_radius) :
				     fabsf(_navigator->get_loiter_radius());

		switch (item.nav_cmd) {
		// An unlimited loiter has no end, so no time can be given.
		case NAV_CMD_LOITER_UNLIMITED:
			_rtl_time_estimator.reset();
			return _rtl_time_estimator.getEstimate();

		case NAV_CMD_LOITER_TIME_LIMIT:
			_rtl_time_estimator.addDistance(fixed_wing ? fmaxf(hor - radius, 0.f) : hor, dir, 0.f);
			_rtl_time_estimator.addWait(item.time_inside);
			break;

		case NAV_CMD_LAND:
		case NAV_CMD_VTOL_LAND:
			// A fixed wing or VTOL flies to the landing point first and descends as a separate
			// part, which for a VTOL is counted in hover. A multicopter covers distance and height
			// in one leg.
			if (fixed_wing || vtol) {
				_rtl_time_estimator.addDistance(hor, dir, 0.f);

				if (vtol) {
					_rtl_time_estimator.setVehicleType(vehicle_status_s::VEHICLE_TYPE_ROTARY_WING);
				}

				_rtl_time_estimator.addVertDistance(item_alt - alt);

			} else {
				_rtl_time_estimator.addDistance(hor, dir, item_alt - alt);
			}

			break;

		case NAV_CMD_LOITER_TO_ALT:
			_rtl_time_estimator.addDistance(fixed_wing ? fmaxf(hor - radius, 0.f) : hor, dir, 0.f);
			_rtl_time_estimator.addVertDistance(item_alt - alt);
			break;

		default:
			_rtl_time_estimator.addDistance(hor, dir, item_alt - alt);
			break;
		}

		lat = item.lat;
		lon = item.lon;
		alt = item_alt;
	}

	return _rtl_time_estimator.getEstimate();
}

// Continues at the next position item of the interrupted mission. If there is none left, the
// landing item is taken; after any mode other than the mission, the closest item is used.
void RtlMissionFast::beforeActivation()
{
	_is_current_planned_mission_item_valid = false;

	if (_navigator->get_land_detected()->landed) {
		return;
	}

	if (_mission_index_prior_rtl >= 0) {
		int32_t indices[1] {};
		int found = 0;
		getNextPositionItems(_mission_index_prior_rtl, indices, found, 1);

		if (found > 0) {
			setMissionIndex(indices[0]);
			_is_current_planned_mission_item_valid = isMissionValid();

		} else if (_mission.land_index > 0) {
			setMissionIndex(_mission.land_index);
			_is_current_planned_mission_item_valid = isMissionValid();
		}

	} else if (setMissionToClosestItem() >= 0) {
		_is_current_planned_mission_item_valid = isMissionValid();
	}
}

void RtlMissionFast::setActiveMissionItems()
{
	// A fixed wing in the air does not take off again.
	if (!skipTakeoffInTheAir() || startTransitionToFixedWing()) {
		return;
	}

	flyWithNextPositionItem();
}

RtlMissionFastReverse::RtlMissionFastReverse(Navigator *navigator) : RtlBase(navigator, -5)
{
	_rtl_descend_alt_handle = param_find("RTL_DESCEND_ALT");
	_rtl_land_delay_handle = param_find("RTL_LAND_DELAY");
	_rtl_pld_md_handle = param_find("RTL_PLD_MD");
}

// Like the forward variant, but looks backward first. At the start of the mission there is no
// earlier position, so the next one is taken instead.
void RtlMissionFastReverse::beforeActivation()
{
	_is_current_planned_mission_item_valid = false;
	_in_landing_phase = false;

	if (_navigator->get_land_detected()->landed) {
		return;
	}

	if (_mission_index_prior_rtl >= 0) {
		int32_t indices[1] {};
		int found = 0;
		getPreviousPositionItems(_mission_index_prior_rtl, indices, found, 1);

		if (found == 0) {
			getNextPositionItems(_mission_index_prior_rtl, indices, found, 1);
		}

		if (found > 0) {
			setMissionIndex(indices[0]);
			_is_current_planned_mission_item_valid = isMissionValid();
		}

	} else if (setMissionToClosestItem() >= 0) {
		_is_current_planned_mission_item_valid = isMissionValid();
	}
}

// Flies to the current item with the one before it as the following step. A takeoff item, an item
// without a position or the lack of an earlier one ends the way back and starts the landing phase.
void RtlMissionFastReverse::setActiveMissionItems()
{
	int32_t indices[1] {};
	int found = 0;
	getPreviousPositionItems(_mission.current_seq, indices, found, 1);
	mission_item_s previous{};
	// A previous item that cannot be loaded counts as none, so the landing phase begins.
	const bool has_previous = found > 0 && loadMissionItemFromCache(indices[0], previous);

	if (startTransitionToFixedWing()) {
		return;
	}

	if (item_contains_position(_mission_item) && _mission_item.nav_cmd != NAV_CMD_TAKEOFF
	    && _mission_item.nav_cmd != NAV_CMD_VTOL_TAKEOFF && has_previous) {
		_in_landing_phase = false;
		flyAsReturnStep(previous, true, false);
		return;
	}

	_in_landing_phase = true;
	handleReverseLanding();
}

// Runs one step of the landing per call, chosen by the work item type. A multicopter flies over
// the mission start, then home, then lands. A VTOL in fixed-wing flight flies home first, goes
// back to hover there and then joins the same last steps.
void RtlMissionFastReverse::handleReverseLanding()
{
	if (_navigator->get_land_detected()->landed) {
		setEndOfMissionItems();
		return;
	}

	position_setpoint_triplet_s &triplet = *_navigator->get_position_setpoint_triplet();
	const vehicle_global_position_s &pos = *_navigator->get_global_position();
	const home_position_s &home = *_navigator->get_home_position();
	WorkItemType new_work_item_type = workItemType();

	if (workItemType() == WorkItemType::WORK_ITEM_TYPE_DEFAULT
	    || workItemType() == WorkItemType::WORK_ITEM_TYPE_TRANSITION_AFTER_TAKEOFF) {
		// first over the start of the mission (also right after the transition to fixed-wing flight)
		new_work_item_type = WorkItemType::WORK_ITEM_TYPE_CLIMB;

		// An item without a usable altitude keeps the vehicle at its present height.
		if (!std::isfinite(_mission_item.altitude)) {
			_mission_item.altitude = pos.alt;
			_mission_item.altitude_is_relative = false;
		}

		_mission_item.nav_cmd = NAV_CMD_WAYPOINT;
		_mission_item.autocontinue = true;
		_mission_item.vtol_back_transition = true;
		_mission_item.time_inside = 0.f;
		triplet.previous = triplet.current;

	} else if (vtolInFixedWing() && workItemType() == WorkItemType::WORK_ITEM_TYPE_CLIMB) {
		// a VTOL flies home in fixed-wing flight and goes back to hover there
		const bool position_sp = triplet.current.valid && triplet.current.type == position_setpoint_s::SETPOINT_TYPE_POSITION;
		_mission_item.nav_cmd = NAV_CMD_WAYPOINT;
		_mission_item.lat = home.lat;
		_mission_item.lon = home.lon;
		// Keeps the altitude of the leg before if that was a position setpoint, otherwise the
		// present one.
		_mission_item.altitude = position_sp ? triplet.current.alt : pos.alt;
		_mission_item.altitude_is_relative = false;
		_mission_item.yaw = NAN;
		_mission_item.autocontinue = true;
		_mission_item.vtol_back_transition = true;
		_mission_item.time_inside = 0.f;
		new_work_item_type = WorkItemType::WORK_ITEM_TYPE_MOVE_TO_LAND;

	} else if (vtolInFixedWing() && workItemType() == WorkItemType::WORK_ITEM_TYPE_MOVE_TO_LAND) {
		set_vtol_transition_item(_mission_item, kVtolStateMulticopter);
		_mission_item.yaw = NAN;
		_mission_item.altitude = pos.alt;
		_mission_item.altitude_is_relative = false;
		_navigator->reset_position_setpoint(triplet.previous);
		// With this type the next call takes the last branch, as the vehicle then hovers.
		new_work_item_type = WorkItemType::WORK_ITEM_TYPE_MOVE_TO_LAND_AFTER_TRANSITION;

	} else {
		// then home at the current altitude, then down
		_mission_item.lat = home.lat;
		_mission_item.lon = home.lon;
		_mission_item.altitude = pos.alt;
		_mission_item.altitude_is_relative = false;
		_mission_item.yaw = NAN;
		_navigator->reset_position_setpoint(triplet.previous);
		_navigator->reset_position_setpoint(triplet.next);
		const float d = get_distance_to_next_waypoint(pos.lat, pos.lon, home.lat, home.lon);

		// Chosen again as long as the vehicle is outside the acceptance radius, so the descent
		// starts over home.
		if (_navigator->is_rotary_wing() && d > _navigator->get_acceptance_radius()) {
			_mission_item.nav_cmd = NAV_CMD_WAYPOINT;
			_mission_item.autocontinue = true;
			new_work_item_type = WorkItemType::WORK_ITEM_TYPE_MOVE_TO_LAND;

		} else {
			// These values apply if a parameter does not exist: land without delay and, for a
			// hold, 30 m above home.
			float land_delay = 0.f;
			float descend_alt = 30.f;

			if (_rtl_land_delay_handle != PARAM_INVALID) { param_get(_rtl_land_delay_handle, &land_delay); }

			if (_rtl_descend_alt_handle != PARAM_INVALID) { param_get(_rtl_descend_alt_handle, &descend_alt); }

			int32_t precision = 0;

			if (_rtl_pld_md_handle != PARAM_INVALID) { param_get(_rtl_pld_md_handle, &precision); }

			_mission_item.land_precision = uint16_t(precision);

			// A negative delay means hold instead of land: with home at 488 m and 30 m of descend
			// altitude the vehicle stays at 518 m, and without autocontinue no further step
			// follows.
			if (land_delay < 0.f) {
				_mission_item.nav_cmd = NAV_CMD_WAYPOINT;
				_mission_item.altitude = home.alt + descend_alt;
				_mission_item.autocontinue = false;

			} else {
				_mission_item.nav_cmd = NAV_CMD_LAND;
				_mission_item.altitude = home.alt;
				_mission_item.autocontinue = true;
			}

			new_work_item_type = WorkItemType::WORK_ITEM_TYPE_DEFAULT;
		}
	}

	if (mission_item_to_position_setpoint(_mission_item, &triplet.current)) {
		setLandingAltitudeAcceptance(new_work_item_type, false);
	}

	// The default type together with a land command marks the final descent; if the precision
	// landing starts, the work item type records that it is in charge.
	if (new_work_item_type == WorkItemType::WORK_ITEM_TYPE_DEFAULT && _mission_item.nav_cmd == NAV_CMD_LAND
	    && startPrecLand(_mission_item.land_precision)) {
		new_work_item_type = WorkItemType::WORK_ITEM_TYPE_PRECISION_LAND;
	}

	triplet.next.valid = false;
	issue_command(_mission_item);
	_work_item_type = new_work_item_type;
	itemSet();
}
