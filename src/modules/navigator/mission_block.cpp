/*
 * Turns mission items into position setpoints or vehicle commands, and decides from vehicle state
 * when the current item is done. The item builders fill an item,
 * mission_item_to_position_setpoint() converts it for the triplet, and issue_command() publishes
 * items that are neither a position nor a gate. The completion test then latches position first,
 * heading second, and starts the hold time from the moment the position was reached. Those latches
 * and the timestamp persist between calls, so reset_mission_item_reached() has to run before
 * another item is judged. Several steps also edit the shared triplet in place and must flag it as
 * updated afterwards.
 */
#include "mission_block.h"

#include "navigator.h"
#include "navigator_text.h"

#include <lib/geo/geo.h>
#include <mathlib/math/Limits.hpp>
#include <matrix/math.hpp>

#include <float.h>
#include <cmath>

using matrix::wrap_pi;

namespace
{

// Serves as the "is it set" threshold for radii, timeouts and limits: a value of 0 falls below it
// and selects the default or switches the feature off.
constexpr float kEps = FLT_EPSILON;

} // namespace

MissionBlock::MissionBlock(Navigator *navigator, uint8_t navigator_state_id) :
	NavigatorMode(navigator, navigator_state_id)
{
}

void MissionBlock::initialize()
{
	// NaN marks the position and yaw as unset. positionReached() then skips the distance
	// calculation, and the heading test accepts any yaw.
	_mission_item.lat = (double)NAN;
	_mission_item.lon = (double)NAN;
	_mission_item.yaw = NAN;
	_mission_item.loiter_radius = fabsf(_navigator->get_loiter_radius());
	_mission_item.acceptance_radius = _navigator->get_acceptance_radius();
	_mission_item.time_inside = 0.f;
	_mission_item.origin = ORIGIN_ONBOARD;
	_mission_item.autocontinue = true;
}

// Separates items that are flown to from items that are sent as commands. issue_command() skips
// whatever returns true here, so a flown command missing from this list would be published to the
// vehicle and would get no setpoint. A gate is not listed and has its own test.
bool MissionBlock::item_contains_position(const mission_item_s &item)
{
	switch (item.nav_cmd) {
	case NAV_CMD_WAYPOINT:
	case NAV_CMD_LOITER_UNLIMITED:
	case NAV_CMD_LOITER_TIME_LIMIT:
	case NAV_CMD_LAND:
	case NAV_CMD_TAKEOFF:
	case NAV_CMD_LOITER_TO_ALT:
	case NAV_CMD_VTOL_TAKEOFF:
	case NAV_CMD_VTOL_LAND:
		return true;

	default:
		return false;
	}
}

// These commands complete by elapsed time alone. The list must match the timed cases in
// is_mission_item_reached_or_completed(), because issue_command() stamps the start time only for
// items named here.
bool MissionBlock::item_has_timeout(const mission_item_s &item)
{
	return item.nav_cmd == NAV_CMD_DO_WINCH || item.nav_cmd == NAV_CMD_DO_GRIPPER
	       || item.nav_cmd == NAV_CMD_DO_GIMBAL_MANAGER_PITCHYAW;
}

float MissionBlock::get_time_inside(const mission_item_s &item) const
{
	// A plain waypoint holds only on a rotary wing; a fixed wing passes through it and gets 0 even
	// if the item carries a time. Zero and negative times mean no hold.
	if (item.time_inside > 0.f && (item.nav_cmd == NAV_CMD_LOITER_TIME_LIMIT || item.nav_cmd == NAV_CMD_DELAY
				       || (item.nav_cmd == NAV_CMD_WAYPOINT && _navigator->is_rotary_wing()))) {
		return item.time_inside;
	}

	return 0.f;
}

float MissionBlock::get_absolute_altitude_for_item(const mission_item_s &item, float home_alt)
{
	// A relative altitude counts from home: 30 m relative with home at 488 m gives 518 m, while an
	// absolute 518 m is returned unchanged.
	return item.altitude_is_relative ? item.altitude + home_alt : item.altitude;
}

float MissionBlock::get_absolute_altitude_for_item(const mission_item_s &item) const
{
	return get_absolute_altitude_for_item(item, _navigator->get_home_position()->alt);
}

// Must run between items. A latch left set would make the next item count as reached at once, and
// an old timestamp would let a delay or hold expire early.
void MissionBlock::reset_mission_item_reached()
{
	_waypoint_position_reached = false;
	_waypoint_yaw_reached = false;
	_time_wp_reached = 0;
}

// Tests position only, with a different rule for each command and vehicle type; the first matching
// rule returns. Both distances stay at -1 when the item has no finite coordinates, which is why
// the later rules check for dist_xy >= 0 before comparing with a radius.
bool MissionBlock::positionReached(float &dist_xy, float &dist_z)
{
	const vehicle_global_position_s &pos = *_navigator->get_global_position();
	const float target_alt = get_absolute_altitude_for_item(_mission_item);
	// The sign of a loiter radius carries the direction, so only the magnitude is used for
	// distances. Zero or a non-finite value falls back to the navigator's radius.
	const float loiter_radius = (std::isfinite(_mission_item.loiter_radius) && fabsf(_mission_item.loiter_radius) > kEps)
				    ? fabsf(_mission_item.loiter_radius) : fabsf(_navigator->get_loiter_radius());
	dist_xy = -1.f;
	dist_z = -1.f;
	float dist = -1.f;

	if (std::isfinite(_mission_item.lat) && std::isfinite(_mission_item.lon)) {
		dist = get_distance_to_point_global_wgs84(_mission_item.lat, _mission_item.lon, target_alt, pos.lat, pos.lon,
				pos.alt, dist_xy, dist_z);
	}

	const bool takeoff = _mission_item.nav_cmd == NAV_CMD_TAKEOFF || _mission_item.nav_cmd == NAV_CMD_VTOL_TAKEOFF;

	// A rotary wing takeoff looks at height only, so sideways drift during the climb does not hold
	// it up.
	if (takeoff && _navigator->is_rotary_wing()) {
		const float h = _mission_item.altitude_is_relative ? _mission_item.altitude :
				_mission_item.altitude - _navigator->get_home_position()->alt;
		float r = _navigator->get_altitude_acceptance_radius();

		// Without this a low takeoff would be reached on the ground: with a target 1 m above home
		// and a radius of 2 m the threshold would lie 1 m below home. Halving the height gives r =
		// 0.5, so the vehicle has to climb past 0.5 m.
		if (h > 0.f && h < r) {
			r = h / 2.f;
		}

		return pos.alt > target_alt - r;
	}

	if (_mission_item.nav_cmd == NAV_CMD_TAKEOFF && _navigator->is_fixed_wing()) {
		return pos.alt > target_alt;
	}

	if (_mission_item.nav_cmd == NAV_CMD_TAKEOFF && _navigator->is_rover()) {
		// A rover cannot climb, so the altitude of a takeoff item is ignored and only the
		// horizontal distance counts.
		return dist_xy >= 0.f && dist_xy <= _navigator->get_acceptance_radius();
	}

	if (_mission_item.nav_cmd == NAV_CMD_TAKEOFF) {
		return dist >= 0.f && dist <= _navigator->get_acceptance_radius()
		       && dist_z <= _navigator->get_altitude_acceptance_radius();
	}

	const bool loiter_rule = (_mission_item.nav_cmd == NAV_CMD_LOITER_TIME_LIMIT && _navigator->is_fixed_wing())
				 || _mission_item.nav_cmd == NAV_CMD_LOITER_TO_ALT;

	// Runs in two stages. The setpoint starts at the altitude the vehicle had when the item was
	// converted, so the vehicle first flies to the loiter circle at that height. Only there is the
	// altitude changed to the item's own, and only after that can the item be reached.
	if (_mission_item.nav_cmd == NAV_CMD_LOITER_TO_ALT) {
		position_setpoint_s &curr = _navigator->get_position_setpoint_triplet()->current;

		if (fabsf(curr.alt - target_alt) >= kEps) {
			float d_xy = -1.f;
			float d_z = -1.f;
			get_distance_to_point_global_wgs84(_mission_item.lat, _mission_item.lon, curr.alt, pos.lat, pos.lon, pos.alt,
							   d_xy, d_z);

			if (d_xy >= 0.f && d_xy <= _navigator->get_acceptance_radius() + loiter_radius
			    && d_z <= _navigator->get_altitude_acceptance_radius()) {
				curr.alt = target_alt;
				curr.type = position_setpoint_s::SETPOINT_TYPE_LOITER;
				_navigator->set_position_setpoint_triplet_updated();
			}

			// Returns false even in the call that switches the altitude, since the climb or
			// descent has only just been requested.
			return false;
		}
	}

	if (loiter_rule) {
		// The vehicle flies on the circle and not over its centre, so the radius is added to the
		// tolerance: with a loiter radius of 80 m and an acceptance radius of 10 m, anything
		// within 90 m of the centre counts.
		return dist_xy >= 0.f && dist_xy <= _navigator->get_acceptance_radius() + loiter_radius
		       && dist_z <= _navigator->get_altitude_acceptance_radius();
	}

	// A gate is a line through the item, at right angles to the direction from the gate to the
	// current setpoint. Here the current setpoint is the point beyond the gate, not the gate
	// itself.
	if (_mission_item.nav_cmd == NAV_CMD_CONDITION_GATE) {
		const position_setpoint_s &curr = _navigator->get_position_setpoint_triplet()->current;

		if (!curr.valid) {
			return false;
		}

		float n_sp = 0.f;
		float e_sp = 0.f;
		float n_v = 0.f;
		float e_v = 0.f;
		get_vector_to_next_waypoint(_mission_item.lat, _mission_item.lon, curr.lat, curr.lon, n_sp, e_sp);
		get_vector_to_next_waypoint(_mission_item.lat, _mission_item.lon, pos.lat, pos.lon, n_v, e_v);
		const float len = sqrtf(n_sp * n_sp + e_sp * e_sp);

		// The projection of the vehicle onto that direction is negative before the gate and zero
		// or more once it is crossed, however far to the side. With the setpoint 100 m north of
		// the gate, a vehicle 5 m south gives -5 and one 1 m north gives 1. A setpoint on top of
		// the gate has no direction and never passes.
		if (len > kEps && (n_v * n_sp + e_v * e_sp) / len >= 0.f) {
			// Crossing a gate sets no heading demand, so the yaw latch is set here as well;
			// otherwise a rotary wing would go on to the heading test.
			_waypoint_yaw_reached = true;
			return true;
		}

		return false;
	}

	float acceptance = _navigator->get_acceptance_radius();

	// Only a rotary wing honours the item's own radius; other vehicle types keep the navigator's.
	if (_navigator->is_rotary_wing() && std::isfinite(_mission_item.acceptance_radius)
	    && _mission_item.acceptance_radius > kEps) {
		acceptance = _mission_item.acceptance_radius;
	}

	float alt_acceptance = _navigator->get_altitude_acceptance_radius();
	const vehicle_local_position_s &local = *_navigator->get_local_position();

	if (_mission_item.vtol_back_transition && _navigator->is_fixed_wing()
	    && _navigator->get_vtol_back_trans_deceleration() > kEps) {
		const float v = sqrtf(local.vx * local.vx + local.vy * local.vy);

		if (v > kEps) {
			// Stopping distance from the current ground speed, so the transition starts early
			// enough to end near the waypoint: 20 m/s with a deceleration of 2 m/s² gives 400 / 4
			// = 100 m.
			acceptance = v * v / (2.f * _navigator->get_vtol_back_trans_deceleration());
		}

		// Altitude must not delay the start of a back transition, because the vehicle would fly
		// past its braking point while still correcting height.
		alt_acceptance = INFINITY;
	}

	bool passed = false;
	const position_setpoint_triplet_s &triplet = *_navigator->get_position_setpoint_triplet();

	// A fixed wing that misses the acceptance circle would otherwise turn back for the waypoint.
	// It also counts as there once it is beyond the line through the current waypoint at right
	// angles to the leg from the previous one.
	if (_navigator->is_fixed_wing() && triplet.previous.valid) {
		float n_pc = 0.f;
		float e_pc = 0.f;
		get_vector_to_next_waypoint(triplet.previous.lat, triplet.previous.lon, triplet.current.lat, triplet.current.lon,
					    n_pc, e_pc);

		// With both waypoints at the same place the leg has no direction, and only the radius test
		// applies.
		if (sqrtf(n_pc * n_pc + e_pc * e_pc) > 1e-6f) {
			float n_cv = 0.f;
			float e_cv = 0.f;
			get_vector_to_next_waypoint(triplet.current.lat, triplet.current.lon, pos.lat, pos.lon, n_cv, e_cv);
			passed = n_pc * n_cv + e_pc * e_cv > 0.f;
		}
	}

	// Passing the waypoint replaces the horizontal test only; the altitude still has to match.
	return dist_xy >= 0.f && (dist_xy <= acceptance || passed) && dist_z <= alt_acceptance;
}

// Meant to be called repeatedly while an item is active. Commands without a position are settled
// in the switch; the others continue through position, heading, hold time and, where they apply,
// the loiter exit checks. A true result may already have moved the current setpoint to the loiter
// exit point.
bool MissionBlock::is_mission_item_reached_or_completed()
{
	const hrt_abstime now = hrt_absolute_time();

	switch (_mission_item.nav_cmd) {
	case NAV_CMD_DELAY:
		// The delay starts at the first call and not when the item was loaded. Later calls keep
		// that time, so the hold check further down measures from it.
		if (_time_wp_reached == 0) {
			_time_wp_reached = now;
		}

		_waypoint_position_reached = true;
		_waypoint_yaw_reached = true;
		break;

	case NAV_CMD_IDLE:
	case NAV_CMD_LOITER_UNLIMITED:
		// These items have no end of their own, and something else has to replace them.
		return false;

	case NAV_CMD_RETURN_TO_LAUNCH:
		return true;

	case NAV_CMD_LAND:
	case NAV_CMD_VTOL_LAND:
		// Landing ends on the land detector's word; the item's altitude and position are not
		// compared.
		return _navigator->get_land_detected()->landed;

	case NAV_CMD_VTOL_TAKEOFF:
		// Already flying as a fixed wing means the climb and transition are behind it. Until then
		// the item is judged by the takeoff height rule.
		if (_navigator->is_fixed_wing()) {
			return true;
		}

		break;

	case NAV_CMD_DO_VTOL_TRANSITION:
		// Back to multicopter, the type alone is not enough: the transition flag must have cleared
		// too. Towards fixed wing the type decides, and any other target value never completes.
		if (int(_mission_item.params[0]) == 3) {
			return _navigator->is_rotary_wing() && !_navigator->get_vstatus()->in_transition_mode;
		}

		if (int(_mission_item.params[0]) == 4) {
			return _navigator->is_fixed_wing();
		}

		return false;

	case NAV_CMD_DO_WINCH:
	case NAV_CMD_DO_GRIPPER:
	case NAV_CMD_DO_GIMBAL_MANAGER_PITCHYAW:
		// Counts from the stamp left by issue_command(), with the timeout in seconds: 2.5 becomes
		// 2500000 µs.
		return hrt_elapsed_time(&_timestamp_command_timeout) > hrt_abstime(_command_timeout * 1e6f);

	case NAV_CMD_DO_CHANGE_SPEED:
	case NAV_CMD_DO_SET_HOME:
	case NAV_CMD_DO_SET_ACTUATOR:
	case NAV_CMD_DO_LAND_START:
	case NAV_CMD_DO_SET_ROI_LOCATION:
	case NAV_CMD_DO_SET_ROI_WPNEXT_OFFSET:
	case NAV_CMD_DO_SET_ROI_NONE:
	case NAV_CMD_DO_CONTROL_VIDEO:
	case NAV_CMD_DO_SET_ROI:
	case NAV_CMD_DO_DIGICAM_CONTROL:
	case NAV_CMD_DO_MOUNT_CONFIGURE:
	case NAV_CMD_DO_MOUNT_CONTROL:
	case NAV_CMD_DO_SET_CAM_TRIGG_DIST:
	case NAV_CMD_DO_AUTOTUNE_ENABLE:
	case NAV_CMD_DO_SET_CAM_TRIGG_INTERVAL:
	case NAV_CMD_OBLIQUE_SURVEY:
	case NAV_CMD_COMPONENT_ARM_DISARM:
	case NAV_CMD_SET_CAMERA_MODE:
	case NAV_CMD_SET_CAMERA_ZOOM:
	case NAV_CMD_SET_CAMERA_FOCUS:
	case NAV_CMD_SET_CAMERA_SOURCE:
	case NAV_CMD_DO_GIMBAL_MANAGER_CONFIGURE:
	case NAV_CMD_IMAGE_START_CAPTURE:
	case NAV_CMD_IMAGE_STOP_CAPTURE:
	case NAV_CMD_DO_TRIGGER_CONTROL:
	case NAV_CMD_VIDEO_START_CAPTURE:
	case NAV_CMD_VIDEO_STOP_CAPTURE:
		return true;

	default:
		break;
	}

	if (!_waypoint_position_reached) {
		// A vehicle still on the ground cannot reach a waypoint, even one placed right where it
		// stands.
		if (_navigator->get_land_detected()->landed) {
			return false;
		}

		float dist_xy = -1.f;
		float dist_z = -1.f;

		if (positionReached(dist_xy, dist_z)) {
			_waypoint_position_reached = true;
			// The hold time and the heading timeout both count from here. The position stays
			// latched, so drifting out of the radius later does not restart them.
			_time_wp_reached = now;

			// Only a rotary wing can turn on the spot to a wanted yaw, so other types skip the
			// heading stage.
			if (!_navigator->is_rotary_wing()) {
				_waypoint_yaw_reached = true;
			}
		}
	}

	if (_waypoint_position_reached && !_waypoint_yaw_reached) {
		const vehicle_local_position_s &local = *_navigator->get_local_position();
		const float timeout = _navigator->get_yaw_timeout();

		if (_navigator->is_rotary_wing() && std::isfinite(_mission_item.yaw) && local.heading_good_for_control) {
			// Wrapping keeps the error on the short way round: a target of 179° and a heading of
			// -179° differ by 2°, not 358°.
			const float error = wrap_pi(_mission_item.yaw - local.heading);

			// When a yaw timeout is configured, an item that does not force its heading is
			// accepted at any yaw. With force_heading the vehicle has to turn within the error.
			if (fabsf(error) < math::radians(_navigator->get_yaw_acceptance_error())
			    || (timeout >= kEps && !_mission_item.force_heading)) {
				_waypoint_yaw_reached = true;
			}

			// A forced heading that is not met in time is reported as a mission failure, but the
			// item stays unreached; the latch is not set here.
			if (!_waypoint_yaw_reached && _mission_item.force_heading && timeout >= kEps
			    && now - _time_wp_reached >= hrt_abstime(int(timeout)) * 1000000ull) {
				_navigator->set_mission_failure_heading_timeout();
			}

		} else {
			// No yaw wanted, or no heading good enough to control by: waiting could last for ever,
			// so the heading counts as reached.
			_waypoint_yaw_reached = true;
		}
	}

	if (!(_waypoint_position_reached && _waypoint_yaw_reached)) {
		return false;
	}

	const float time_inside = get_time_inside(_mission_item);

	if (time_inside >= kEps && now < _time_wp_reached + hrt_abstime(time_inside * 1e6f)) {
		return false;
	}

	position_setpoint_triplet_s &triplet = *_navigator->get_position_setpoint_triplet();

	// Leaving a loiter at a random point of the circle would need a sharp turn towards the next
	// waypoint. The item is held until the velocity points there.
	if (!_navigator->is_rotary_wing() && triplet.next.valid
	    && triplet.current.type == position_setpoint_s::SETPOINT_TYPE_LOITER
	    && (_mission_item.force_heading || _mission_item.nav_cmd == NAV_CMD_WAYPOINT)) {
		const float d = get_distance_to_next_waypoint(triplet.current.lat, triplet.current.lon, triplet.next.lat,
				triplet.next.lon);

		// If the next waypoint lies inside or just outside the circle, the flight direction may
		// never line up with it, and waiting would circle for ever. With a radius of 80 m the
		// check applies only beyond 84 m.
		if (d > 1.05f * triplet.current.loiter_radius) {
			const vehicle_local_position_s &local = *_navigator->get_local_position();
			const vehicle_global_position_s &pos = *_navigator->get_global_position();
			float n = 0.f;
			float e = 0.f;
			get_vector_to_next_waypoint(pos.lat, pos.lon, triplet.next.lat, triplet.next.lon, n, e);
			const float dot = local.vx * n + local.vy * e;
			const float lengths = sqrtf(local.vx * local.vx + local.vy * local.vy) * sqrtf(n * n + e * e);

			// The dot product over the product of lengths is the cosine of the angle between them,
			// and 0.99619 is about 5°. Written as a negation so that zero speed or NaN counts as
			// not aligned.
			if (!(dot > 0.99619f * lengths)) {
				return false;
			}
		}
	}

	// Moves the current setpoint from the loiter centre to the point where the vehicle leaves the
	// circle on a tangent, so the line to the next waypoint starts on the flown path.
	if (_mission_item.loiter_exit_xtrack && triplet.next.valid
	    && (_mission_item.nav_cmd == NAV_CMD_LOITER_TIME_LIMIT || _mission_item.nav_cmd == NAV_CMD_LOITER_TO_ALT)) {
		const float range = get_distance_to_next_waypoint(triplet.current.lat, triplet.current.lon, triplet.next.lat,
				    triplet.next.lon);

		if (std::isfinite(range) && range > kEps) {
			const float bearing = get_bearing_to_next_waypoint(triplet.current.lat, triplet.current.lon, triplet.next.lat,
					      triplet.next.lon);
			const float r = fabsf(triplet.current.loiter_radius);
			// Angle at the centre between the next waypoint and the tangent point: r = 100 and
			// range = 200 give acos(0.5) = 60°. The limit of 1 keeps acosf defined when the
			// waypoint is inside the circle, where the angle becomes 0.
			const float a = acosf(fminf(fabsf(r / range), 1.f));
			// With the next waypoint due north, a clockwise circle is left at its western side,
			// where flight is northbound, hence the minus; a counter-clockwise one is left in the
			// east.
			const float b = triplet.current.loiter_direction_counter_clockwise ? bearing + a : bearing - a;
			double lat = 0.0;
			double lon = 0.0;
			waypoint_from_heading_and_distance(triplet.current.lat, triplet.current.lon, b, r, lat, lon);
			triplet.current.type = position_setpoint_s::SETPOINT_TYPE_POSITION;
			triplet.current.lat = lat;
			triplet.current.lon = lon;
			_navigator->set_position_setpoint_triplet_updated();
		}
	}

	return true;
}

void MissionBlock::issue_command(const mission_item_s &item)
{
	// Positions and gates are flown, and a land start is only a marker in the mission, so none of
	// them is published.
	if (item_contains_position(item) || item.nav_cmd == NAV_CMD_DO_LAND_START || item_contains_gate(item)) {
		return;
	}

	if (item.nav_cmd == NAV_CMD_DO_MOUNT_CONTROL) {
		_navigator->acquire_gimbal_control();
	}

	vehicle_command_s vcmd{};
	vcmd.command = item.nav_cmd;
	vcmd.param1 = item.params[0];
	vcmd.param2 = item.params[1];
	vcmd.param3 = item.params[2];
	vcmd.param4 = item.params[3];
	vcmd.param5 = double(item.params[4]);
	vcmd.param6 = double(item.params[5]);
	vcmd.param7 = item.altitude;

	// The region of interest is a place, so the generic parameters are replaced by the item's
	// coordinates and an absolute altitude.
	if (item.nav_cmd == NAV_CMD_DO_SET_ROI_LOCATION) {
		vcmd.param5 = item.lat;
		vcmd.param6 = item.lon;
		vcmd.param7 = get_absolute_altitude_for_item(item);
	}

	_navigator->publish_vehicle_command(vcmd);

	if (item_has_timeout(item)) {
		_timestamp_command_timeout = hrt_absolute_time();
	}
}

// Returns false and leaves sp untouched for items without a position. Fields that depend on the
// command are overridden in the switch, so the general values must be written first.
bool MissionBlock::mission_item_to_position_setpoint(const mission_item_s &item, position_setpoint_s *sp)
{
	// The idle item has the home position: it is the only way to an idle setpoint.
	if (!item_contains_position(item) && item.nav_cmd != NAV_CMD_IDLE) {
		return false;
	}

	sp->lat = item.lat;
	sp->lon = item.lon;
	sp->alt = get_absolute_altitude_for_item(item);
	sp->yaw = item.yaw;
	// The setpoint splits the item's signed radius into a magnitude and a direction flag: -80
	// becomes 80 counter-clockwise. NaN fails the comparison and takes the default, like 0.
	sp->loiter_radius = fabsf(item.loiter_radius) > kEps ? fabsf(item.loiter_radius) : fabsf(_navigator->get_loiter_radius());
	sp->loiter_direction_counter_clockwise = item.loiter_radius < 0.f;
	sp->acceptance_radius = (std::isfinite(item.acceptance_radius) && item.acceptance_radius > 0.f) ?
				item.acceptance_radius : _navigator->get_default_acceptance_radius();
	sp->alt_acceptance_radius = NAN;
	sp->cruising_speed = _navigator->get_cruising_speed();
	sp->cruising_throttle = _navigator->get_cruising_throttle();
	sp->gliding_enabled = false;

	switch (item.nav_cmd) {
	case NAV_CMD_IDLE:
		sp->type = position_setpoint_s::SETPOINT_TYPE_IDLE;
		break;

	case NAV_CMD_LAND:
	case NAV_CMD_VTOL_LAND:
		sp->type = position_setpoint_s::SETPOINT_TYPE_LAND;
		break;

	case NAV_CMD_TAKEOFF:
	case NAV_CMD_VTOL_TAKEOFF:
		// A takeoff item met in the air is flown as an ordinary position; a takeoff setpoint is
		// used only while disarmed, landed or possibly landed.
		if (_navigator->is_armed() && !_navigator->get_land_detected()->landed
		    && !_navigator->get_land_detected()->maybe_landed) {
			sp->type = position_setpoint_s::SETPOINT_TYPE_POSITION;

		} else {
			sp->type = position_setpoint_s::SETPOINT_TYPE_TAKEOFF;
			sp->yaw = NAN;
		}

		break;

	case NAV_CMD_LOITER_TO_ALT:
		sp->type = position_setpoint_s::SETPOINT_TYPE_LOITER;
		// Keeps the present height for the way to the circle. positionReached() sets the item's
		// altitude once the vehicle is there.
		sp->alt = _navigator->get_global_position()->alt;
		break;

	case NAV_CMD_LOITER_TIME_LIMIT:
	case NAV_CMD_LOITER_UNLIMITED:
		sp->type = position_setpoint_s::SETPOINT_TYPE_LOITER;
		break;

	default:
		sp->type = position_setpoint_s::SETPOINT_TYPE_POSITION;
		break;
	}

	sp->valid = true;
	sp->timestamp = hrt_absolute_time();
	return true;
}

void MissionBlock::setAuxFields(mission_item_s &item)
{
	item.origin = ORIGIN_ONBOARD;
	item.altitude_is_relative = false;
}

// The loiter builders call this first and then set their own fields, since it would clear a yaw
// set before it. The item has no end and does not continue by itself.
void MissionBlock::setLoiterItemCommonFields(mission_item_s &item)
{
	setAuxFields(item);
	item.nav_cmd = NAV_CMD_LOITER_UNLIMITED;
	item.acceptance_radius = _navigator->get_acceptance_radius();
	item.yaw = NAN;
	item.time_inside = 0.f;
	item.autocontinue = false;
}

void MissionBlock::setLoiterItemFromCurrentPositionSetpoint(mission_item_s &item)
{
	setLoiterItemCommonFields(item);
	const position_setpoint_s &sp = _navigator->get_position_setpoint_triplet()->current;
	item.lat = sp.lat;
	item.lon = sp.lon;
	item.altitude = sp.alt;
	// Puts the direction back into the sign, the reverse of mission_item_to_position_setpoint(),
	// so a counter-clockwise loiter keeps its direction.
	item.loiter_radius = sp.loiter_direction_counter_clockwise ? -fabsf(sp.loiter_radius) : fabsf(sp.loiter_radius);
	item.yaw = sp.yaw;
}

void MissionBlock::setLoiterItemFromCurrentPosition(mission_item_s &item)
{
	setLoiterItemCommonFields(item);
	const vehicle_global_position_s &pos = *_navigator->get_global_position();
	item.lat = pos.lat;
	item.lon = pos.lon;
	item.loiter_radius = fabsf(_navigator->get_loiter_radius());
	float altitude = pos.alt;
	const float min_loiter = float(int(_navigator->get_min_loiter_alt()));

	if (min_loiter > kEps) {
		// Raises the loiter to the minimum height above home but never lowers it: home at 100 m
		// and a minimum of 10 m lift a vehicle at 104 m to 110 m, and leave one at 130 m there.
		altitude = fmaxf(altitude, _navigator->get_home_position()->alt + min_loiter);
	}

	item.altitude = altitude;
}

void MissionBlock::setLoiterItemFromCurrentPositionWithBraking(mission_item_s &item)
{
	setLoiterItemCommonFields(item);
	// Uses the predicted stop point, because holding the present position would make a moving
	// vehicle overshoot and fly back.
	_navigator->preproject_stop_point(item.lat, item.lon);
	item.altitude = _navigator->get_global_position()->alt;
	item.loiter_radius = fabsf(_navigator->get_loiter_radius());
}

void MissionBlock::setLoiterFromLastLink(mission_item_s &item)
{
	setLoiterItemCommonFields(item);
	const PositionYawSetpoint &last = _navigator->get_last_pos_with_gcs_heartbeat();
	const vehicle_global_position_s &pos = *_navigator->get_global_position();
	// Latitude and longitude are used only as a pair, since mixing a stored value with a current
	// one would give a place the vehicle never was. The altitude falls back on its own.
	const bool position = std::isfinite(last.lat) && std::isfinite(last.lon);
	item.lat = position ? last.lat : pos.lat;
	item.lon = position ? last.lon : pos.lon;
	item.altitude = std::isfinite(last.alt) ? last.alt : pos.alt;
	item.yaw = last.yaw;
	item.loiter_radius = fabsf(_navigator->get_loiter_radius());
}

void MissionBlock::set_takeoff_item(mission_item_s &item, float abs_altitude)
{
	setAuxFields(item);
	const vehicle_global_position_s &pos = *_navigator->get_global_position();
	item.nav_cmd = NAV_CMD_TAKEOFF;
	item.lat = pos.lat;
	item.lon = pos.lon;
	item.altitude = abs_altitude;
	item.yaw = NAN;
	item.acceptance_radius = _navigator->get_acceptance_radius();
	item.loiter_radius = fabsf(_navigator->get_loiter_radius());
	item.autocontinue = false;
}

void MissionBlock::set_land_item(mission_item_s &item)
{
	// The transition to multicopter is requested before the landing item is filled in.
	if (_navigator->force_vtol()) {
		vehicle_command_s vcmd{};
		vcmd.command = NAV_CMD_DO_VTOL_TRANSITION;
		vcmd.param1 = 3.f;
		_navigator->publish_vehicle_command(vcmd);
	}

	setAuxFields(item);
	item.nav_cmd = NAV_CMD_LAND;

	// Without a global position reference the coordinates stay NaN, so the land item names no
	// place.
	if (_navigator->get_local_position()->xy_global) {
		item.lat = _navigator->get_global_position()->lat;
		item.lon = _navigator->get_global_position()->lon;

	} else {
		item.lat = (double)NAN;
		item.lon = (double)NAN;
	}

	item.altitude = 0.f;
	item.yaw = NAN;
	item.loiter_radius = fabsf(_navigator->get_loiter_radius());
	item.acceptance_radius = _navigator->get_acceptance_radius();
	item.time_inside = 0.f;
	item.autocontinue = true;
}

void MissionBlock::set_idle_item(mission_item_s &item)
{
	setAuxFields(item);
	item.nav_cmd = NAV_CMD_IDLE;
	// Home coordinates are only a filler here: the setpoint type becomes idle.
	item.lat = _navigator->get_home_position()->lat;
	item.lon = _navigator->get_home_position()->lon;
	item.altitude = _navigator->get_home_position()->alt;
	item.yaw = NAN;
	item.loiter_radius = fabsf(_navigator->get_loiter_radius());
	item.acceptance_radius = _navigator->get_acceptance_radius();
	item.time_inside = 0.f;
	item.autocontinue = true;
}

void MissionBlock::set_vtol_transition_item(mission_item_s &item, uint8_t new_mode)
{
	setAuxFields(item);
	item.nav_cmd = NAV_CMD_DO_VTOL_TRANSITION;
	item.params[0] = float(new_mode);
	item.acceptance_radius = 0.f;
	item.autocontinue = true;
}

void MissionBlock::copy_position_if_valid(mission_item_s &item, const position_setpoint_s &sp)
{
	// A loiter, takeoff or land setpoint is not taken over, even when valid; the vehicle's own
	// position is used instead.
	if (sp.valid && sp.type == position_setpoint_s::SETPOINT_TYPE_POSITION) {
		item.lat = sp.lat;
		item.lon = sp.lon;
		item.altitude = sp.alt;

	} else {
		const vehicle_global_position_s &pos = *_navigator->get_global_position();
		item.lat = pos.lat;
		item.lon = pos.lon;
		item.altitude = pos.alt;
	}

	item.altitude_is_relative = false;
}

void MissionBlock::set_align_mission_item(mission_item_s &item, const mission_item_s &next)
{
	setAuxFields(item);
	item.nav_cmd = NAV_CMD_WAYPOINT;
	copy_position_if_valid(item, _navigator->get_position_setpoint_triplet()->current);
	item.time_inside = 0.f;
	item.autocontinue = true;
	// Makes the completion test insist on the yaw; without it a configured yaw timeout would
	// accept any heading at once.
	item.force_heading = true;
	const vehicle_global_position_s &pos = *_navigator->get_global_position();
	item.yaw = get_bearing_to_next_waypoint(pos.lat, pos.lon, next.lat, next.lon);
}

void MissionBlock::updateAltToAvoidTerrainCollisionAndRepublishTriplet(mission_item_s &item)
{
	const vehicle_local_position_s &local = *_navigator->get_local_position();
	const float min_gnd = _navigator->get_min_ground_distance();

	// Acts only while descending, as vz is positive downwards, with a valid ground distance below
	// the limit. Landing items are exempt because they have to get close to the ground.
	if (min_gnd > kEps && item.nav_cmd != NAV_CMD_LAND && item.nav_cmd != NAV_CMD_VTOL_LAND
	    && item_contains_position(item) && local.dist_bottom_valid && local.dist_bottom < min_gnd && local.vz > kEps) {
		const float alt = _navigator->get_global_position()->alt;

		// The 2 m margin leaves a descent that is nearly finished alone. With the target at 50 m
		// and the vehicle at 56 m, both item and setpoint become 56 m, after which this test fails
		// and the warning is not repeated.
		if (alt > get_absolute_altitude_for_item(item) + 2.f) {
			_navigator->sendWarningDescentStoppedDueToTerrain();
			_navigator->get_position_setpoint_triplet()->current.alt = alt;
			item.altitude = alt;
			item.altitude_is_relative = false;
			_navigator->set_position_setpoint_triplet_updated();
		}
	}
}

void MissionBlock::updateMaxHaglFailsafe()
{
	const vehicle_global_position_s &pos = *_navigator->get_global_position();
	const vehicle_local_position_s &local = *_navigator->get_local_position();
	position_setpoint_triplet_s &triplet = *_navigator->get_position_setpoint_triplet();

	// Skipped during a transition to fixed wing, and when there is no terrain altitude or setpoint
	// to compare.
	if (_navigator->get_vstatus()->in_transition_to_fw || !pos.terrain_alt_valid || !triplet.current.valid) {
		return;
	}

	// The stricter limit applies. fminf() ignores a single NaN, and if both are NaN the comparison
	// below is false and nothing triggers.
	const float max_hagl = fminf(local.hagl_max_z, local.hagl_max_xy);

	// Compares the target, not the present height, so it reacts before the limit is crossed: a
	// setpoint at 160 m over terrain at 100 m is 60 m up and exceeds a limit of 50 m.
	if (max_hagl < triplet.current.alt - pos.terrain_alt) {
		nav_info(_navigator, "Target altitude higher than max HAGL\t");
		events::send(events::ID("navigator_fail_max_hagl"), kNavError, "Target altitude higher than max HAGL");
		_navigator->trigger_hagl_failsafe(getNavigatorStateId());
		// Replaces the offending item as well as the setpoint, so the completion test does not go
		// on judging the old target.
		setLoiterItemFromCurrentPosition(_mission_item);
		mission_item_to_position_setpoint(_mission_item, &triplet.current);
		_navigator->set_position_setpoint_triplet_updated();
	}
}

bool MissionBlock::startPrecLand(uint16_t land_precision)
{
	if (land_precision != uint16_t(PrecLandMode::Opportunistic) && land_precision != uint16_t(PrecLandMode::Required)) {
		return false;
	}

	PrecLand &precland = *_navigator->get_precland();
	// The mode is set before activation, so the landing starts with the requested one.
	precland.set_mode(PrecLandMode(land_precision));
	precland.activate();
	return true;
}
