/*
 * Flies the direct return as a state machine that builds one mission item per state. The target is
 * filled in by setRtlPosition() while the mode is inactive, and on_activation() then picks the
 * entry state. From there on_active() waits until the current item is reached, lets
 * updateRtlState() choose the next state and has set_rtl_item() turn it into a mission item and a
 * setpoint triplet. The state, the destination, the landing approach and the return altitude are
 * shared with the time estimate, so position and altitude have to be set before activation.
 */
#include "rtl_direct.h"

#include "navigator.h"
#include "navigator_text.h"

#include <lib/geo/geo.h>

#include <cfloat>
#include <cmath>

RtlDirect::RtlDirect(Navigator *navigator) :
	MissionBlock(navigator, vehicle_status_s::NAVIGATION_STATE_AUTO_RTL),
	ModuleParams(navigator)
{
	// Looked up by name, so the handle can stay PARAM_INVALID when the parameter does not exist;
	// weathervane() then reports false.
	_wv_en_handle = param_find("WV_EN");
}

bool RtlDirect::weathervane() const
{
	int32_t wv_en = 0;

	if (_wv_en_handle != PARAM_INVALID) {
		param_get(_wv_en_handle, &wv_en);
	}

	return wv_en != 0;
}

// NAN leaves the yaw without a demand, so that weathervaning can turn the vehicle; otherwise the
// yaw of the destination is used.
float RtlDirect::heading() const
{
	return weathervane() ? NAN : _destination.yaw;
}

void RtlDirect::setRtlPosition(const PositionYawSetpoint &destination, const loiter_point_s &loiter)
{
	// A running return keeps its target: later states read the destination and the approach again,
	// so a change here would move the target between two steps.
	if (isActive()) {
		return;
	}

	_destination = destination;
	_land_approach = loiter;

	if (!std::isfinite(_land_approach.lat) || !std::isfinite(_land_approach.lon)) {
		_land_approach.lat = destination.lat;
		_land_approach.lon = destination.lon;
	}

	// The height is absolute, not above the destination: with a destination at 488 m and a descend
	// altitude of 30 m the loiter is at 518 m.
	if (!std::isfinite(_land_approach.height_m)) {
		_land_approach.height_m = destination.alt + _param_rtl_descend_alt.get();
	}

	if (!std::isfinite(_land_approach.loiter_radius_m) || _land_approach.loiter_radius_m <= 0.f) {
		_land_approach.loiter_radius_m = _param_rtl_loiter_rad.get();
	}

	// Set when the loiter point lies apart from the destination by more than the acceptance
	// radius. An approach that fell back to the destination gives a distance of zero and leaves it
	// false.
	_force_heading = get_distance_to_next_waypoint(_land_approach.lat, _land_approach.lon, destination.lat,
			 destination.lon) > _navigator->get_acceptance_radius();
}

// The order of the checks matters: a rover enters LAND whatever the land detector says, and a
// landed vehicle stays idle. With a return altitude of 100 m, a vehicle at 60 m starts in CLIMBING
// and one at 120 m in MOVE_TO_LOITER, unless the altitude is enforced; then it also starts in
// CLIMBING and goes down to 100 m.
RtlDirect::RTLState RtlDirect::getActivationState() const
{
	if (_navigator->is_rover()) {
		return RTLState::LAND;
	}

	if (_navigator->get_land_detected()->landed) {
		return RTLState::IDLE;
	}

	if (_navigator->get_global_position()->alt < _rtl_alt || _enforce_rtl_alt) {
		return RTLState::CLIMBING;
	}

	return RTLState::MOVE_TO_LOITER;
}

void RtlDirect::on_inactive()
{
}

void RtlDirect::on_activation()
{
	_rtl_state = getActivationState();
	// Speed and throttle set before the return must not carry over into it.
	_navigator->reset_cruising_speed();
	_navigator->reset_mission_throttle();
	set_rtl_item();
	const int above = int(ceilf(_rtl_alt - _destination.alt));
	nav_info(_navigator, "RTL: start return at %d m (%d m above destination)\t", int(ceilf(_rtl_alt)), above);
	events::send<int32_t, int32_t>(events::ID("vrtl_return_at"), kNavInfo,
				       "RTL: start return at {1m_v} ({2m_v} above destination)", int32_t(ceilf(_rtl_alt)), above);
}

void RtlDirect::on_inactivation()
{
	if (_navigator->get_precland()->is_activated()) {
		_navigator->get_precland()->deactivate();
	}

	// Back to IDLE so that isLanding() does not keep reporting a landing after the mode was left.
	_rtl_state = RTLState::IDLE;
}

void RtlDirect::on_active()
{
	if (_rtl_state != RTLState::IDLE && is_mission_item_reached_or_completed()) {
		updateRtlState();
		set_rtl_item();
	}

	// LAND has to go down to the ground, so its altitude is not adjusted for terrain; IDLE has no
	// flight target to adjust.
	if (_rtl_state != RTLState::LAND && _rtl_state != RTLState::IDLE) {
		updateAltToAvoidTerrainCollisionAndRepublishTriplet(_mission_item);
	}

	PrecLand &precland = *_navigator->get_precland();

	if (_rtl_state == RTLState::LAND && _mission_item.land_precision != 0) {
		precland.runActive();

	} else if (precland.is_activated()) {
		precland.deactivate();
	}
}

// Chooses the successor of a finished state. A VTOL in fixed-wing flight passes through
// MOVE_TO_LAND and TRANSITION_TO_MC before it hovers over the destination; other vehicles go from
// the hold straight to MOVE_TO_LAND_HOVER.
void RtlDirect::updateRtlState()
{
	const bool vtol_fw = _navigator->get_vstatus()->is_vtol && _navigator->is_fixed_wing();

	switch (_rtl_state) {
	case RTLState::CLIMBING: _rtl_state = RTLState::MOVE_TO_LOITER; break;

	case RTLState::MOVE_TO_LOITER:
		// A delay of zero lets a hovering vehicle skip the loiter. A negative delay is not zero,
		// so it still reaches LOITER_HOLD, where it turns into an unlimited loiter.
		_rtl_state = (_navigator->is_rotary_wing() && fabsf(_param_rtl_land_delay.get()) <= FLT_EPSILON) ?
			     RTLState::LAND : RTLState::LOITER_DOWN;
		break;

	case RTLState::LOITER_DOWN: _rtl_state = RTLState::LOITER_HOLD; break;

	case RTLState::LOITER_HOLD: _rtl_state = vtol_fw ? RTLState::MOVE_TO_LAND : RTLState::MOVE_TO_LAND_HOVER; break;

	case RTLState::MOVE_TO_LAND: _rtl_state = RTLState::TRANSITION_TO_MC; break;

	case RTLState::TRANSITION_TO_MC: _rtl_state = RTLState::MOVE_TO_LAND_HOVER; break;

	case RTLState::MOVE_TO_LAND_HOVER: _rtl_state = RTLState::LAND; break;

	case RTLState::LAND: _rtl_state = RTLState::IDLE; break;

	case RTLState::IDLE: break;
	}
}

void RtlDirect::set_rtl_item()
{
	position_setpoint_triplet_s &triplet = *_navigator->get_position_setpoint_triplet();
	const vehicle_global_position_s &pos = *_navigator->get_global_position();
	const float loiter_alt = loiterAltitude();
	float alt_acceptance = NAN;
	// Starts from an empty item so that nothing of the former state survives, such as
	// force_heading or the land_precision that on_active() reads.
	_mission_item = mission_item_s{};
	_mission_item.origin = ORIGIN_ONBOARD;
	_mission_item.altitude_is_relative = false;
	_mission_item.acceptance_radius = _navigator->get_acceptance_radius();
	_mission_item.autocontinue = true;

	switch (_rtl_state) {
	case RTLState::CLIMBING:
		_mission_item.nav_cmd = NAV_CMD_LOITER_TO_ALT;
		// The climb stays where the vehicle is when the state is entered; the item is done once
		// the altitude is reached.
		_mission_item.lat = pos.lat;
		_mission_item.lon = pos.lon;
		_mission_item.altitude = _rtl_alt;
		_mission_item.yaw = weathervane() ? NAN : _navigator->get_local_position()->heading;
		_mission_item.loiter_radius = fabsf(_navigator->get_loiter_radius());
		break;

	case RTLState::MOVE_TO_LOITER: {
			_mission_item.lat = _land_approach.lat;
			_mission_item.lon = _land_approach.lon;
			_mission_item.altitude = _rtl_alt;

			if (_navigator->is_fixed_wing()) {
				_mission_item.nav_cmd = NAV_CMD_LOITER_TIME_LIMIT;
				_mission_item.time_inside = 0.f;
				_mission_item.loiter_radius = _land_approach.loiter_radius_m;

			} else {
				_mission_item.nav_cmd = NAV_CMD_WAYPOINT;
				const float d = get_distance_to_next_waypoint(pos.lat, pos.lon, _destination.lat, _destination.lon);
				// Far from the destination the yaw is left free. With a minimum distance of 10 m,
				// a start 6 m away already takes the landing heading.
				_mission_item.yaw = d < _param_rtl_min_dist.get() ? heading() : NAN;
			}

			break;
		}

	case RTLState::LOITER_DOWN:
	case RTLState::LOITER_HOLD:
		// both on the loiter point at its altitude
		_mission_item.nav_cmd = NAV_CMD_LOITER_TO_ALT;
		_mission_item.lat = _land_approach.lat;
		_mission_item.lon = _land_approach.lon;
		_mission_item.altitude = loiter_alt;
		_mission_item.yaw = heading();
		_mission_item.loiter_radius = _land_approach.loiter_radius_m;
		_mission_item.force_heading = _force_heading;

		if (_rtl_state == RTLState::LOITER_DOWN) {
			break;
		}

		if (_param_rtl_land_delay.get() < -FLT_EPSILON) {
			_mission_item.nav_cmd = NAV_CMD_LOITER_UNLIMITED;
			_mission_item.autocontinue = false;
			nav_info(_navigator, "RTL: completed, loitering\t");
			events::send(events::ID("rtl_completed_loiter"), kNavInfo, "RTL: completed, loitering");

		} else {
			_mission_item.nav_cmd = NAV_CMD_LOITER_TIME_LIMIT;
			_mission_item.time_inside = fmaxf(_param_rtl_land_delay.get(), 0.f);
			// The descent was finished in LOITER_DOWN, so an altitude error must not hold up the
			// waiting time.
			alt_acceptance = FLT_MAX;
		}

		break;

	case RTLState::MOVE_TO_LAND:
	case RTLState::MOVE_TO_LAND_HOVER:
		// over the destination at the loiter altitude
		_mission_item.nav_cmd = NAV_CMD_WAYPOINT;
		_mission_item.lat = _destination.lat;
		_mission_item.lon = _destination.lon;
		_mission_item.altitude = loiter_alt;

		if (_rtl_state == RTLState::MOVE_TO_LAND) {
			_mission_item.yaw = NAN;
			_mission_item.vtol_back_transition = true;
			// The previous setpoint is the loiter point, which gives the fixed-wing approach a
			// line to follow towards the destination.
			triplet.previous.lat = _land_approach.lat;
			triplet.previous.lon = _land_approach.lon;
			triplet.previous.alt = loiter_alt;
			triplet.previous.valid = true;

		} else {
			_mission_item.yaw = heading();
			_navigator->reset_position_setpoint(triplet.previous);
			alt_acceptance = FLT_MAX;
		}

		break;

	case RTLState::TRANSITION_TO_MC:
		set_vtol_transition_item(_mission_item, kVtolStateMulticopter);
		break;

	case RTLState::LAND:
		_mission_item.nav_cmd = NAV_CMD_LAND;
		_mission_item.lat = _destination.lat;
		_mission_item.lon = _destination.lon;
		_mission_item.altitude = _destination.alt;
		_mission_item.yaw = heading();
		_mission_item.land_precision = uint16_t(_param_rtl_pld_md.get());
		nav_info(_navigator, "RTL: land at destination\t");
		events::send(events::ID("rtl_land_at_destination"), kNavInfo, "RTL: land at destination");
		break;

	case RTLState::IDLE:
		set_idle_item(_mission_item);
		_navigator->mode_completed(getNavigatorStateId());
		break;
	}

	// Without this on_active() could take the result of the former item for the new one and skip a
	// state.
	reset_mission_item_reached();

	// A transition is a command and not a position, so the current setpoint stays the one of the
	// state before.
	if (_mission_item.nav_cmd == NAV_CMD_DO_VTOL_TRANSITION) {
		issue_command(_mission_item);

	} else if (mission_item_to_position_setpoint(_mission_item, &triplet.current)) {
		triplet.current.alt_acceptance_radius = alt_acceptance;

		// The descending loiter already announces the landing point as the next setpoint; in the
		// other states next is cleared so that no old landing point remains.
		if (_rtl_state == RTLState::LOITER_DOWN) {
			triplet.previous.valid = false;
			triplet.next = triplet.current;
			triplet.next.type = position_setpoint_s::SETPOINT_TYPE_LAND;
			triplet.next.lat = _destination.lat;
			triplet.next.lon = _destination.lon;
			triplet.next.alt = _destination.alt;
			triplet.next.valid = true;

		} else {
			triplet.next.valid = false;
		}
	}

	navigator_mission_item_s item{};
	item.timestamp = hrt_absolute_time();
	item.sequence_current = uint32_t(_rtl_state);
	item.nav_cmd = _mission_item.nav_cmd;
	item.latitude = float(_mission_item.lat);
	item.longitude = float(_mission_item.lon);
	item.altitude = _mission_item.altitude;
	_navigator_mission_item_pub.publish(item);
	_navigator->set_position_setpoint_triplet_updated();

	if (_rtl_state == RTLState::LAND) {
		// Comes last, when the triplet already holds the landing point.
		startPrecLand(_mission_item.land_precision);
	}
}

// Sums up the legs that remain from the current state, or from the state an activation would
// choose now. At 80 m, with a return altitude of 100 m, a loiter at 60 m and a destination at 30
// m, the vertical parts are +20, -40 and -30 m.
rtl_time_estimate_s RtlDirect::calc_rtl_time_estimate()
{
	_rtl_time_estimator.update();
	_rtl_time_estimator.setVehicleType(_navigator->get_vstatus()->vehicle_type);
	_rtl_time_estimator.reset();
	const RTLState start = isActive() ? _rtl_state : getActivationState();

	if (!std::isfinite(_destination.lat) || start > RTLState::LAND) {
		return _rtl_time_estimator.getEstimate();
	}

	const vehicle_global_position_s &pos = *_navigator->get_global_position();
	const float loiter_alt = loiterAltitude();
	const auto direction = [](double lat0, double lon0, double lat1, double lon1) {
		float n = 0.f;
		float e = 0.f;
		get_vector_to_next_waypoint(lat0, lon0, lat1, lon1, n, e);
		return matrix::Vector2f{n, e};
	};
	float descent_start = loiter_alt;
	bool from_loiter = start < RTLState::MOVE_TO_LAND;

	switch (start) {
	case RTLState::CLIMBING:
		if (_rtl_alt - pos.alt > FLT_EPSILON || _enforce_rtl_alt) {
			_rtl_time_estimator.addVertDistance(_rtl_alt - pos.alt);
		}

	[[fallthrough]];
	case RTLState::MOVE_TO_LOITER: {
			float hor = get_distance_to_next_waypoint(pos.lat, pos.lon, _land_approach.lat, _land_approach.lon);

			if (_navigator->is_fixed_wing()) {
				// A fixed wing reaches the loiter at its circle, not at its centre: 500 m away
				// with a radius of 80 m leaves 420 m.
				hor = fmaxf(hor - _land_approach.loiter_radius_m, 0.f);
			}

			_rtl_time_estimator.addDistance(hor, direction(pos.lat, pos.lon, _land_approach.lat, _land_approach.lon), 0.f);
			_rtl_time_estimator.addVertDistance(loiter_alt - _rtl_alt);
			break;
		}

	case RTLState::LOITER_DOWN:
		_rtl_time_estimator.addVertDistance(loiter_alt - pos.alt);
		break;

	default:
		break;
	}

	if (start <= RTLState::LOITER_HOLD) {
		// With a negative delay the return ends in the loiter, so nothing after it is counted.
		if (_param_rtl_land_delay.get() < 0.f) {
			return _rtl_time_estimator.getEstimate();
		}

		_rtl_time_estimator.addWait(_param_rtl_land_delay.get());
	}

	if (start <= RTLState::MOVE_TO_LAND_HOVER) {
		const double lat0 = from_loiter ? _land_approach.lat : pos.lat;
		const double lon0 = from_loiter ? _land_approach.lon : pos.lon;
		_rtl_time_estimator.addDistance(get_distance_to_next_waypoint(lat0, lon0, _destination.lat, _destination.lon),
						direction(lat0, lon0, _destination.lat, _destination.lon), 0.f);

	} else {
		// In LAND the descent is already under way and only the rest from the current altitude
		// counts.
		descent_start = pos.alt;
	}

	if (_navigator->get_vstatus()->is_vtol) {
		// A VTOL comes down in hover, so the last descent uses the rotary-wing type.
		_rtl_time_estimator.setVehicleType(vehicle_status_s::VEHICLE_TYPE_ROTARY_WING);
	}

	_rtl_time_estimator.addVertDistance(_destination.alt - descent_start);
	return _rtl_time_estimator.getEstimate();
}
