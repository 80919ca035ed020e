/*
 * Holds the vehicle where it is, or carries out a recent reposition request. Activation and every
 * active cycle look for a fresh request first; without one, activation builds a loiter item and
 * publishes it as the current setpoint. A lost link can trigger one more hold, latched so that it
 * is set once per loss.
 */
#include "loiter.h"

#include "navigator.h"

#include <lib/geo/geo.h>

#include <cmath>

namespace
{

// Half a second in microseconds; an older request is ignored, so entering the mode later does not
// fly to an old target.
constexpr hrt_abstime kRepositionFreshUs = 500000;

} // namespace

Loiter::Loiter(Navigator *navigator) :
	MissionBlock(navigator, vehicle_status_s::NAVIGATION_STATE_AUTO_LOITER),
	ModuleParams(navigator)
{
}

void Loiter::on_inactive()
{
	_loiter_at_last_link_position_executed = false;
}

bool Loiter::fresh_reposition() const
{
	const position_setpoint_s &rep = _navigator->get_reposition_triplet()->current;
	const hrt_abstime now = hrt_absolute_time();
	// The test for a later timestamp comes first because the unsigned subtraction would otherwise
	// wrap to a huge age.
	return rep.valid && (rep.timestamp > now || now - rep.timestamp < kRepositionFreshUs);
}

bool Loiter::link_loss_hold_required() const
{
	const vehicle_status_s &status = *_navigator->get_vstatus();
	return _param_nav_ltr_last_dl.get() != 0 && status.failsafe && status.gcs_connection_lost;
}

void Loiter::on_activation()
{
	if (fresh_reposition()) {
		reposition();

	} else {
		set_loiter_position();
	}

	_navigator->reset_cruising_speed();
}

void Loiter::on_active()
{
	if (fresh_reposition()) {
		reposition();
	}

	if (link_loss_hold_required()) {
		// Without the latch the loiter item would be rebuilt in every cycle of the link loss. It
		// is released when the condition ends or the mode is left.
		if (!_loiter_at_last_link_position_executed) {
			set_loiter_position();
			_loiter_at_last_link_position_executed = true;
		}

	} else {
		_loiter_at_last_link_position_executed = false;
	}
}

void Loiter::set_loiter_position()
{
	position_setpoint_triplet_s &triplet = *_navigator->get_position_setpoint_triplet();
	const bool landed = _navigator->get_land_detected()->landed;

	if (landed && _navigator->is_armed()) {
		set_idle_item(_mission_item);
		return;
	}

	if (landed) {
		triplet.current.type = position_setpoint_s::SETPOINT_TYPE_IDLE;
		_navigator->set_position_setpoint_triplet_updated();
		return;
	}

	// This refers to the live setpoint, so it has to be used before the conversion below
	// overwrites it.
	const position_setpoint_s &curr = triplet.current;
	const vehicle_global_position_s &pos = *_navigator->get_global_position();
	bool loitering = false;

	if (curr.valid && curr.type == position_setpoint_s::SETPOINT_TYPE_LOITER
	    && curr.loiter_pattern == position_setpoint_s::LOITER_TYPE_ORBIT) {
		const float d = get_distance_to_next_waypoint(pos.lat, pos.lon, curr.lat, curr.lon);
		// With an acceptance radius of 10 m and an orbit of 80 m, a vehicle up to 90 m from the
		// centre counts as already orbiting and keeps that centre.
		loitering = d <= _navigator->get_acceptance_radius() + curr.loiter_radius;
	}

	// The link-loss position takes precedence over an orbit already being flown.
	if (link_loss_hold_required()) {
		setLoiterFromLastLink(_mission_item);

	} else if (loitering) {
		setLoiterItemFromCurrentPositionSetpoint(_mission_item);

	} else if (_navigator->is_rotary_wing()) {
		setLoiterItemFromCurrentPositionWithBraking(_mission_item);

	} else {
		setLoiterItemFromCurrentPosition(_mission_item);
	}

	triplet.previous.valid = false;
	mission_item_to_position_setpoint(_mission_item, &triplet.current);
	triplet.next.valid = false;
	_navigator->set_position_setpoint_triplet_updated();
}

void Loiter::reposition()
{
	if (!_navigator->is_armed()) {
		return;
	}

	position_setpoint_triplet_s &rep = *_navigator->get_reposition_triplet();

	if (!rep.current.valid) {
		return;
	}

	position_setpoint_triplet_s &triplet = *_navigator->get_position_setpoint_triplet();
	const vehicle_global_position_s &pos = *_navigator->get_global_position();
	// The path to the target starts at the present position instead of at an older waypoint.
	triplet.previous.lat = pos.lat;
	triplet.previous.lon = pos.lon;
	triplet.previous.alt = pos.alt;
	triplet.previous.yaw = _navigator->get_local_position()->heading;
	triplet.previous.valid = true;
	triplet.previous.timestamp = hrt_absolute_time();
	triplet.current = rep.current;
	triplet.next.valid = false;
	_navigator->set_position_setpoint_triplet_updated();
	// The request is consumed after it has been copied, so the next cycle does not restart it from
	// a new previous position.
	_navigator->reset_reposition_triplet();
}
