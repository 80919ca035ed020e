// fw_mode_manager: the auto modes (waypoint legs, loiter, velocity, path, course) and the VTOL
// back-transition modes, on the navigation primitives of the directional guidance.

#include "FixedWingModeManager.hpp"

#include <lib/geo/geo.h>
#include <mathlib/mathlib.h>

#include <math.h>

using matrix::Vector2f;

namespace
{
// Handed to switchDistance(), whose result decides when a leg's start is too far behind, where a
// leg's altitude is reached and how early a loiter takes the landing configuration.
constexpr float kSwitchLookahead = 500.f;   // m
constexpr float kTransitionWaypointDistance = 3000.f;   // m
constexpr float kAbortClimbOutMargin = 10.f;   // m below the loiter altitude that ends the climb-out
}

// Interpolates linearly over the closest distance reached so far: d_min = d_leg gives alt_prev,
// d_min = radius gives alt_curr. From 100 m to 200 m over a 1000 m leg with radius 50 and d_min
// 500 it is 100 + 100 * 500 / 950 = 152.6 m.
float fw_leg_altitude(float alt_prev, float alt_curr, float d_leg, float d_min, float radius)
{
	// The first condition keeps the divisor away from zero, the second stops the line from running
	// past alt_curr. The caller caps d_min at d_leg, or the result would leave the range at the
	// other end.
	if (d_leg > radius && d_min > radius) {
		return alt_prev + (alt_curr - alt_prev) * (d_min - d_leg) / (radius - d_leg);
	}

	return alt_curr;
}

// Common exit of the navigate methods. The callers pass a unit tangent and a curvature in 1/m,
// positive clockwise; the path point is kept as a member, so it has to be set on their early
// returns too.
FixedWingModeManager::Guidance FixedWingModeManager::guide(const Vector2f &tangent, const Vector2f &point,
		float curvature)
{
	_closest_point_on_path = point;
	const DirectionalGuidanceOutput out = _directional_guidance.guideToPath(_local_position_xy, _ground_speed, _wind.velocity(),
					      tangent, point, curvature);
	return Guidance{out.course_setpoint, out.lateral_acceleration_feedforward};
}

// Takes the straight line from the vehicle to the waypoint as the path, so the tangent turns with
// every position update. Directly overhead there is no direction, and both outputs are NAN.
FixedWingModeManager::Guidance FixedWingModeManager::navigateWaypoint(const Vector2f &waypoint)
{
	const Vector2f to_waypoint = waypoint - _local_position_xy;
	_closest_point_on_path = waypoint;

	if (to_waypoint.norm() < FLT_EPSILON) {
		return Guidance{NAN, NAN};
	}

	return guide(to_waypoint.normalized(), waypoint, 0.f);
}

FixedWingModeManager::Guidance FixedWingModeManager::navigateLine(const Vector2f &p1, const Vector2f &p2)
{
	const Vector2f leg = p2 - p1;

	if (leg.norm() < FLT_EPSILON) {
		_closest_point_on_path = p1;
		return Guidance{NAN, NAN};
	}

	const Vector2f tangent = leg.normalized();
	// The closest point is the vehicle's projection on the infinite line, not clamped to p1 and
	// p2: for a line north from (0, 0) and a vehicle at (30, 20) it is (30, 0).
	return guide(tangent, p1 + tangent * tangent.dot(_local_position_xy - p1), 0.f);
}

FixedWingModeManager::Guidance FixedWingModeManager::navigateLine(const Vector2f &point, float bearing)
{
	const Vector2f tangent(cosf(bearing), sinf(bearing));
	return guide(tangent, point + tangent * tangent.dot(_local_position_xy - point), 0.f);
}

// Picks one of three paths from the vehicle's place along the leg: back to the start, direct to
// the end once past it, otherwise the line between them. A leg without length becomes a plain
// waypoint.
FixedWingModeManager::Guidance FixedWingModeManager::navigateWaypoints(const Vector2f &start, const Vector2f &end)
{
	const Vector2f leg = end - start;

	if (leg.norm() < FLT_EPSILON) {
		return navigateWaypoint(end);
	}

	const Vector2f from_start = _local_position_xy - start;

	// The negative dot product alone means behind the start; a vehicle that is behind but within
	// the switch distance joins the line directly.
	if (leg.dot(from_start) < -FLT_EPSILON && from_start.norm() > _directional_guidance.switchDistance(kSwitchLookahead)) {
		return navigateWaypoint(start);   // behind the leg: to its start first
	}

	if (leg.dot(_local_position_xy - end) > FLT_EPSILON) {
		return navigateWaypoint(end);
	}

	return navigateLine(start, end);
}

FixedWingModeManager::Guidance FixedWingModeManager::navigateLoiter(const Vector2f &center, float radius, bool ccw)
{
	const Vector2f from_center = _local_position_xy - center;
	Vector2f u;

	// Near the centre the radial direction is undefined, so the ground speed stands in for it, or
	// north when the vehicle hardly moves.
	if (from_center.norm() < 0.1f) {
		u = _ground_speed.norm() < 0.1f ? Vector2f(1.f, 0.f) : _ground_speed.normalized();

	} else {
		u = from_center.normalized();
	}

	const float direction = ccw ? -1.f : 1.f;
	// A quarter turn of the radial vector: north of the centre, u = (1, 0) gives (0, 1), east,
	// which is clockwise. Counter-clockwise flips both the tangent and the sign of the curvature.
	// The radius must not be zero here.
	const Vector2f tangent = Vector2f(-u(1), u(0)) * direction;
	return guide(tangent, center + u * radius, direction / radius);
}

FixedWingModeManager::Guidance FixedWingModeManager::navigatePathTangent(const Vector2f &point, const Vector2f &tangent,
		float curvature)
{
	if (tangent.norm() <= FLT_EPSILON) {
		_closest_point_on_path = point;
		return Guidance{NAN, NAN};
	}

	// The point is used as the closest one without projecting the vehicle on the path, so the
	// caller has to supply a point that is already abeam.
	return guide(tangent.normalized(), point, curvature);
}

FixedWingModeManager::Guidance FixedWingModeManager::navigateBearing(float bearing)
{
	// The path goes through the vehicle's own position, so there is no cross-track error to
	// correct and only the direction is steered.
	return guide(Vector2f(cosf(bearing), sinf(bearing)), _local_position_xy, 0.f);
}

bool FixedWingModeManager::courseMode(const position_setpoint_s &sp) const
{
	return isfinite(sp.course) && _vehicle_status.nav_state == vehicle_status_s::NAVIGATION_STATE_GUIDED_COURSE;
}

// Replaces the setpoint's position by a point far ahead during the transition to fixed wing. It
// writes to its argument, which is why control_auto() hands it a copy of the triplet's setpoint.
void FixedWingModeManager::move_position_setpoint_for_vtol_transition(position_setpoint_s &current)
{
	if (_vehicle_status.in_transition_mode && _vehicle_status.in_transition_to_fw) {
		// NAN marks "not chosen yet". The point is computed once per transition; recomputed each
		// cycle, it would move along with the vehicle and hold no track over ground.
		if (!isfinite(_transition_waypoint[0])) {
			const float bearing = isfinite(current.yaw) ? current.yaw : _yaw;
			waypoint_from_heading_and_distance(_current_latitude, _current_longitude, bearing, kTransitionWaypointDistance,
							   _transition_waypoint[0], _transition_waypoint[1]);
		}

		current.lat = _transition_waypoint[0];
		current.lon = _transition_waypoint[1];

	} else {
		_transition_waypoint[0] = NAN;
		_transition_waypoint[1] = NAN;
	}
}

void FixedWingModeManager::control_auto(hrt_abstime now)
{
	position_setpoint_s current = _pos_sp_triplet.current;
	move_position_setpoint_for_vtol_transition(current);

	// Has to come before handle_setpoint_type(): a course setpoint skips the type selection, the
	// orbit status and the local position setpoint.
	if (courseMode(current)) {
		control_auto_position(now, _pos_sp_triplet.previous, current);
		return;
	}

	// The type flown can differ from current.type, for example a position setpoint flown as a
	// loiter, so the switch below uses the returned one.
	_position_sp_type = handle_setpoint_type(current, _pos_sp_triplet.next);

	if (_position_sp_type == position_setpoint_s::SETPOINT_TYPE_LOITER
	    || current.type == position_setpoint_s::SETPOINT_TYPE_LOITER) {
		publishOrbitStatus(current);
	}

	switch (_position_sp_type) {
	case position_setpoint_s::SETPOINT_TYPE_POSITION:
		control_auto_position(now, _pos_sp_triplet.previous, current);
		break;

	case position_setpoint_s::SETPOINT_TYPE_VELOCITY:
		control_auto_velocity(now, current);
		break;

	case position_setpoint_s::SETPOINT_TYPE_LOITER:
		control_auto_loiter(now, current, _pos_sp_triplet.next);
		break;

	case position_setpoint_s::SETPOINT_TYPE_IDLE:
		control_idle(now);
		break;

	default:
		break;
	}

	if (!(_vehicle_status.in_transition_mode && _vehicle_status.in_transition_to_fw)) {
		publishLocalPositionSetpoint();
	}
}

void FixedWingModeManager::control_auto_position(hrt_abstime now, const position_setpoint_s &previous,
		const position_setpoint_s &current)
{
	if (courseMode(current)) {
		const Guidance g = navigateBearing(current.course);
		publishLateral(now, g.course, NAN, g.lateral_accel_ff);
		publishLongitudinal(now, current.alt, NAN, cruisingSpeed(current), NAN, NAN);
		return;
	}

	const float switch_distance = _directional_guidance.switchDistance(kSwitchLookahead);
	const Vector2f current_xy = _global_local_proj_ref.project(current.lat, current.lon);
	float altitude = current.alt;

	// The altitude ramp needs a previous setpoint of type position or loiter, while the lateral
	// leg further down excludes only a takeoff. Without the ramp the altitude is the current
	// setpoint's from the start.
	if (_position_setpoint_previous_valid && (previous.type == position_setpoint_s::SETPOINT_TYPE_POSITION
			|| previous.type == position_setpoint_s::SETPOINT_TYPE_LOITER)) {
		const Vector2f previous_xy = _global_local_proj_ref.project(previous.lat, previous.lon);
		const float d_leg = (current_xy - previous_xy).norm();
		const float radius = fmaxf(fabsf(current.loiter_radius), switch_distance);

		if (d_leg > radius) {
			// A running minimum, so drifting away from the waypoint does not take the altitude
			// back. It is capped at the leg length: 1200 m out on a 1000 m leg counts as 1000 m
			// and gives the previous altitude.
			_min_current_sp_distance_xy = fminf(fminf(_min_current_sp_distance_xy, (current_xy - _local_position_xy).norm()),
							    d_leg);
			altitude = fw_leg_altitude(previous.alt, current.alt, d_leg, _min_current_sp_distance_xy, radius);
		}
	}

	publishLongitudinal(now, altitude, NAN, cruisingSpeed(current), NAN, NAN);
	_ctrl_configuration_handler.setThrottleMin(NAN);
	_ctrl_configuration_handler.setThrottleMax(NAN);
	setGliding(current);

	Guidance g;

	if (_position_setpoint_previous_valid && previous.type != position_setpoint_s::SETPOINT_TYPE_TAKEOFF) {
		g = navigateWaypoints(_global_local_proj_ref.project(previous.lat, previous.lon), current_xy);

	} else {
		g = navigateWaypoint(current_xy);
	}

	publishLateral(now, g.course, NAN, g.lateral_accel_ff);
}

void FixedWingModeManager::loiterRadius(const position_setpoint_s &sp, float &radius, bool &ccw) const
{
	radius = fabsf(sp.loiter_radius);
	ccw = sp.loiter_direction_counter_clockwise;

	// Written as a negation so that NAN falls through to the parameter as well as zero. The
	// direction is then the parameter's too: -80 means 80 m counter-clockwise, whatever the
	// setpoint's flag says.
	if (!(radius >= FLT_EPSILON)) {
		radius = fabsf(_param_nav_loiter_rad.get());
		ccw = _param_nav_loiter_rad.get() < -FLT_EPSILON;
	}

	if (!(radius >= FLT_EPSILON)) {
		radius = DirectionalGuidance::MIN_RADIUS;   // no radius at all: the smallest circle, not a division by 0
	}
}

void FixedWingModeManager::control_auto_loiter(hrt_abstime now, const position_setpoint_s &current,
		const position_setpoint_s &next)
{
	float radius = 0.f;
	bool ccw = false;
	loiterRadius(current, radius, ccw);
	float airspeed = cruisingSpeed(current);
	bool low_height = false;
	const Vector2f center = _global_local_proj_ref.project(current.lat, current.lon);

	// With a landing next, flaps, spoilers, gear and airspeed are set while still on the loiter,
	// once the centre is closer than the radius plus the switch distance.
	if (_position_setpoint_next_valid && next.type == position_setpoint_s::SETPOINT_TYPE_LAND
	    && (center - _local_position_xy).norm() < _directional_guidance.switchDistance(kSwitchLookahead) + radius
	    && _param_fw_lnd_earlycfg.get() != 0) {
		_flaps_setpoint = _param_fw_flaps_lnd_scl.get();
		_spoilers_setpoint = _param_fw_spoilers_lnd.get();
		_new_landing_gear_position = landing_gear_s::GEAR_DOWN;

		if (_param_fw_lnd_airspd.get() > FLT_EPSILON) {
			airspeed = _param_fw_lnd_airspd.get();
		}

		low_height = true;
	}

	const Guidance g = navigateLoiter(center, radius, ccw);
	publishLateral(now, g.course, NAN, g.lateral_accel_ff);

	if (_landing_abort_status != position_controller_landing_status_s::NOT_ABORTED) {
		// the climb-out after an aborted landing: wings level until near the loiter altitude
		if (_current_altitude > current.alt - kAbortClimbOutMargin) {
			// For a loiter at 460 m the climb-out ends above 450 m. The low height condition still
			// holds for this last cycle, since it is set below in either case.
			updateLandingAbortStatus(position_controller_landing_status_s::NOT_ABORTED);

		} else {
			// A zero limit overrides the course published above. The flaps stay in the landing
			// position until a valid airspeed reaches the minimum, and replace any value set by
			// the early configuration.
			_ctrl_configuration_handler.setLateralAccelMax(0.f);
			const bool fast_enough = _airspeed_valid && _airspeed_eas >= _param_fw_airspd_min.get();
			_flaps_setpoint = fast_enough ? 0.f : _param_fw_flaps_lnd_scl.get();
		}

		low_height = true;
	}

	publishLongitudinal(now, current.alt, NAN, airspeed, NAN, NAN);
	setGliding(current);
	_ctrl_configuration_handler.setEnforceLowHeightCondition(low_height);
}

void FixedWingModeManager::control_auto_velocity(hrt_abstime now, const position_setpoint_s &current)
{
	const float bearing = matrix::wrap_pi(atan2f(current.vy, current.vx));
	const Guidance g = navigateBearing(bearing);
	publishLateral(now, g.course, NAN, g.lateral_accel_ff);
	// The setpoint's vz is NED (down); the height rate counts up.
	publishLongitudinal(now, current.alt, -current.vz, cruisingSpeed(current), NAN, NAN);
	setGliding(current);
}

void FixedWingModeManager::control_auto_path(hrt_abstime now, const position_setpoint_s &current)
{
	// Here the sign of loiter_radius gives the turn direction, unlike in loiterRadius(): 50 gives
	// 0.02 clockwise, -50 the opposite. Zero or a non-finite radius means a straight path.
	const float curvature = isfinite(current.loiter_radius) && fabsf(current.loiter_radius) > FLT_EPSILON ?
				1.f / current.loiter_radius : 0.f;
	const Vector2f point = (isfinite(current.lat) && isfinite(current.lon)) ?
			       _global_local_proj_ref.project(current.lat, current.lon) : _local_position_xy;
	const Guidance g = navigatePathTangent(point, Vector2f(current.vx, current.vy), curvature);
	publishLateral(now, g.course, NAN, g.lateral_accel_ff);
	publishLongitudinal(now, current.alt, NAN, cruisingSpeed(current), NAN, NAN);
	setGliding(current);
}

void FixedWingModeManager::control_backtransition_line_follow(hrt_abstime now, const position_setpoint_s &current)
{
	// Latched on the first call, so the line keeps its origin while the vehicle moves along it.
	if (!_lpos_where_backtrans_started.isAllFinite()) {
		_lpos_where_backtrans_started = _local_position_xy;
	}

	if (_control_mode.flag_control_position_enabled) {
		const Guidance g = navigateLine(_lpos_where_backtrans_started,
						_global_local_proj_ref.project(current.lat, current.lon));
		publishLateral(now, g.course, NAN, g.lateral_accel_ff);

	} else {
		// Without position control there is no line to follow; zero lateral acceleration keeps the
		// wings level.
		publishLateral(now, NAN, NAN, 0.f);
	}
}

void FixedWingModeManager::control_backtransition_heading_hold(hrt_abstime now)
{
	// The heading of the first call is held for the rest of the back-transition. It is published
	// as an air-relative direction, so wind can still drift the ground track.
	if (!isfinite(_backtrans_heading)) {
		_backtrans_heading = _local_pos.heading;
	}

	publishLateral(now, NAN, _backtrans_heading, NAN);
}
