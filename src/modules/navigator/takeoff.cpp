/*
 * Climbs to a takeoff altitude and then holds there or, for a fixed wing, flies on to a loiter.
 * on_activation() builds the climb from the takeoff triplet or from defaults, and on_active() then
 * watches for the end of each phase. A fixed wing goes from CLIMBOUT to GO_TO_LOITER; other
 * vehicles finish when the item is reached and change to hold(). _loiter_altitude_msl ties the
 * steps together, with NaN for an altitude not yet chosen.
 */
#include "takeoff.h"

#include "navigator.h"
#include "navigator_text.h"

#include <lib/geo/geo.h>

#include <cfloat>
#include <cmath>

Takeoff::Takeoff(Navigator *navigator) :
	MissionBlock(navigator, vehicle_status_s::NAVIGATION_STATE_AUTO_TAKEOFF)
{
}

void Takeoff::on_activation()
{
	set_takeoff_position();
	_navigator->reset_cruising_speed();
	_fw_takeoff_state = fw_takeoff_state::CLIMBOUT;
}

void Takeoff::set_takeoff_position()
{
	position_setpoint_triplet_s &rep = *_navigator->get_takeoff_triplet();
	const float current_alt = _navigator->get_global_position()->alt;
	float abs_altitude = 0.f;

	if (rep.current.valid && std::isfinite(rep.current.alt)) {
		abs_altitude = rep.current.alt;

	} else {
		abs_altitude = current_alt + _navigator->get_takeoff_min_alt();
		nav_info(_navigator, "Using default takeoff altitude: %.1f m\t", (double)_navigator->get_takeoff_min_alt());
		events::send<float>(events::ID("navigator_takeoff_default_alt"), kNavInfo,
				    "Using default takeoff altitude: {1:.1m}", _navigator->get_takeoff_min_alt());
	}

	// Raises a target below the vehicle, so that a takeoff does not become a descent: at 520 m, a
	// target of 500 m turns into 520 m.
	if (current_alt > abs_altitude) {
		nav_critical(_navigator, "Already higher than takeoff altitude\t");
		events::send(events::ID("navigator_takeoff_already_higher"), kNavCritical, "Already higher than takeoff altitude");
		abs_altitude = current_alt;
	}

	// An altitude given through setLoiterAltitudeAmsl() is kept. Otherwise the loiter lies above
	// the takeoff altitude by the minimum loiter height, cut to whole metres: 500 m and 20.7 m
	// give 520 m.
	if (!std::isfinite(_loiter_altitude_msl)) {
		_loiter_altitude_msl = abs_altitude;
		const float min_loiter = float(int(_navigator->get_min_loiter_alt()));

		if (min_loiter > FLT_EPSILON) {
			_loiter_altitude_msl += min_loiter;
		}
	}

	set_takeoff_item(_mission_item, abs_altitude);
	// The result may still read finished from an earlier run, and the check at the end of
	// on_active() completes only while it does not.
	_navigator->get_mission_result()->finished = false;
	_navigator->set_mission_result_updated();
	reset_mission_item_reached();

	position_setpoint_triplet_s &triplet = *_navigator->get_position_setpoint_triplet();
	mission_item_to_position_setpoint(_mission_item, &triplet.current);
	triplet.previous.valid = false;
	triplet.next.valid = false;

	// rep refers to the navigator's own triplet, so yaw and position are taken before the resets.
	// The triplet is reset after use because on_active() starts over while its current setpoint is
	// valid.
	if (rep.current.valid) {
		if (std::isfinite(rep.current.yaw)) {
			triplet.current.yaw = rep.current.yaw;
		}

		triplet.current.lat = rep.current.lat;
		triplet.current.lon = rep.current.lon;
		_navigator->reset_position_setpoint(rep.previous);
		_navigator->reset_position_setpoint(rep.current);
		_navigator->reset_position_setpoint(rep.next);
	}

	_navigator->set_position_setpoint_triplet_updated();
}

// On the ground the vehicle idles. In the air a rotary wing keeps the setpoint it climbed to, so a
// small position error does not move the hold point; without a valid setpoint it stays where it
// is.
void Takeoff::hold()
{
	position_setpoint_triplet_s &triplet = *_navigator->get_position_setpoint_triplet();

	if (_navigator->get_land_detected()->landed) {
		set_idle_item(_mission_item);

	} else if (_navigator->is_rotary_wing() && triplet.current.valid) {
		setLoiterItemFromCurrentPositionSetpoint(_mission_item);

	} else {
		setLoiterItemFromCurrentPosition(_mission_item);
	}

	mission_item_to_position_setpoint(_mission_item, &triplet.current);
	_navigator->set_position_setpoint_triplet_updated();
}

void Takeoff::on_active()
{
	if (_navigator->is_fixed_wing()) {
		const vehicle_global_position_s &pos = *_navigator->get_global_position();
		position_setpoint_triplet_s &triplet = *_navigator->get_position_setpoint_triplet();

		if (_fw_takeoff_state == fw_takeoff_state::CLIMBOUT) {
			if (pos.alt >= _loiter_altitude_msl) {
				_mission_item.nav_cmd = NAV_CMD_LOITER_TIME_LIMIT;
				_mission_item.time_inside = 1.f;
				_mission_item.loiter_radius = fabsf(_navigator->get_loiter_radius());
				_mission_item.acceptance_radius = _navigator->get_acceptance_radius();
				_mission_item.altitude = _loiter_altitude_msl;
				_mission_item.altitude_is_relative = false;
				const bool given = std::isfinite(_loiter_position_lat_lon[0]) && std::isfinite(_loiter_position_lat_lon[1]);
				_mission_item.lat = given ? _loiter_position_lat_lon[0] : pos.lat;
				_mission_item.lon = given ? _loiter_position_lat_lon[1] : pos.lon;
				mission_item_to_position_setpoint(_mission_item, &triplet.current);
				// Type, speed and throttle are set after the conversion, which fills the same
				// setpoint from the item.
				triplet.current.type = position_setpoint_s::SETPOINT_TYPE_LOITER;
				triplet.current.cruising_speed = -1.f;
				triplet.current.cruising_throttle = -1.f;
				_navigator->set_position_setpoint_triplet_updated();
				reset_mission_item_reached();
				_fw_takeoff_state = fw_takeoff_state::GO_TO_LOITER;
			}

		} else {
			bool lateral = true;

			// Without a valid horizontal position the altitude alone decides. Otherwise the
			// vehicle must be within the loiter radius plus the acceptance radius: 80 m and 10 m
			// accept it up to 90 m from the centre.
			if (_navigator->get_local_position()->xy_valid) {
				const float radius = fabsf(_mission_item.loiter_radius) > FLT_EPSILON ? fabsf(_mission_item.loiter_radius) :
						     fabsf(_navigator->get_loiter_radius());
				lateral = get_distance_to_next_waypoint(pos.lat, pos.lon, _mission_item.lat, _mission_item.lon)
					  <= _navigator->get_acceptance_radius() + radius;
			}

			if (lateral && pos.alt >= _loiter_altitude_msl - _navigator->get_altitude_acceptance_radius()) {
				_navigator->reset_reposition_triplet();
				_navigator->get_mission_result()->finished = true;
				_navigator->set_mission_result_updated();
				_navigator->mode_completed(getNavigatorStateId());
				// With NaN the altitude check above fails from now on, so completion is reported
				// once, and the next takeoff chooses its own loiter altitude.
				_loiter_altitude_msl = NAN;
			}
		}

		return;
	}

	// A takeoff command that arrives during the climb restarts it with the new target.
	if (_navigator->get_takeoff_triplet()->current.valid) {
		set_takeoff_position();
		return;
	}

	if (is_mission_item_reached_or_completed() && !_navigator->get_mission_result()->finished) {
		_navigator->get_mission_result()->finished = true;
		_navigator->set_mission_result_updated();
		_navigator->mode_completed(getNavigatorStateId());
		hold();
	}
}
