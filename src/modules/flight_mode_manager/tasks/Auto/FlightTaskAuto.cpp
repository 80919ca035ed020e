/*
 * Turns the navigator's setpoint triplet into smoothed position, velocity, acceleration and yaw
 * setpoints. updateInitialize() has to run before update(): it refreshes the map reference,
 * converts the triplet into local waypoints and picks the heading source. update() then derives a
 * target from the waypoint type, feeds it to _position_smoothing and replaces it with the smoothed
 * result; yaw is settled last, because a heading along the path needs the smoothed velocity. Local
 * z points down, so climbing is negative, and NAN marks a quantity that is not commanded. Some
 * decisions, such as emergency braking, rest on the previous cycle's trajectory.
 */
#include "FlightTaskAuto.hpp"
#include "../Utility/finiteOr.hpp"

#include <lib/motion_planning/TrajectoryConstraints.hpp>
#include <mathlib/math/Functions.hpp>
#include <mathlib/math/Limits.hpp>

#include <float.h>

using matrix::Vector2f;
using matrix::Vector3f;

namespace
{
constexpr float kGravity = 9.80665f;
} // namespace

void FlightTaskAuto::updateParams()
{
	// Has to come first, as it loads the values compared below. With alt2 at 5 and alt1 at 3, alt1
	// becomes 5, so _landingSpeed() does not interpolate over a reversed range.
	FlightTask::updateParams();
	// the landing slow-down starts no lower than where the landing speed applies
	_param_mpc_land_alt1.set(fmaxf(_param_mpc_land_alt1.get(), _param_mpc_land_alt2.get()));
}

bool FlightTaskAuto::activate(const trajectory_setpoint_s &last_setpoint)
{
	const bool ret = FlightTask::activate(last_setpoint);
	_position_setpoint = _position;
	_velocity_setpoint = _velocity;
	_yaw_setpoint = _yaw;
	_yawspeed_setpoint = 0.f;

	// continue from the previous task's setpoint: no step on a switch
	const Vector3f zero(0.f, 0.f, 0.f);
	const Vector3f velocity = _velocity.isAllFinite() ? _velocity : zero;
	_position_smoothing.reset(finiteOr(Vector3f(last_setpoint.acceleration), zero),
				  finiteOr(Vector3f(last_setpoint.velocity), velocity), finiteOr(Vector3f(last_setpoint.position), _position));

	// Can be NAN if the previous task gave no yaw; the smoother then starts from the measured yaw
	// instead.
	_yaw_setpoint_previous = last_setpoint.yaw;
	_heading_smoothing.reset(isfinite(last_setpoint.yaw) ? last_setpoint.yaw : _yaw,
				 isfinite(last_setpoint.yawspeed) ? last_setpoint.yawspeed : 0.f);

	_updateTrajConstraints();
	_is_emergency_braking_active = false;
	_time_last_cruise_speed_override = 0;
	return ret;
}

void FlightTaskAuto::reActivate()
{
	FlightTask::reActivate();
	// before takeoff: from rest, with a slight downward velocity
	_position_smoothing.reset(Vector3f(0.f, 0.f, 0.f), Vector3f(0.f, 0.f, .7f), _position);
}

void FlightTaskAuto::overrideCruiseSpeed(const float cruise_speed)
{
	_mc_cruise_speed = cruise_speed;
	_time_last_cruise_speed_override = hrt_absolute_time();
}

bool FlightTaskAuto::updateInitialize()
{
	bool ret = FlightTask::updateInitialize();
	_position_setpoint_triplet_sub.update();
	// The reference comes before the triplet because _globalToLocal() projects with it. If it
	// fails, the && skips the triplet and the waypoints stay as they were.
	ret = ret && _evaluateGlobalReference();
	ret = ret && _evaluatePositionSetpointTriplet();
	return ret && _position.isAllFinite() && _velocity.isAllFinite();
}

bool FlightTaskAuto::_evaluateGlobalReference()
{
	const vehicle_local_position_s &lpos = _sub_vehicle_local_position.get();

	// The finite check matters on the first call, where both timestamps may be 0 while the
	// altitude is still NAN.
	if (lpos.ref_timestamp == _time_stamp_reference && isfinite(_reference_altitude)) {
		return true;
	}

	const double ref_lat = lpos.xy_global ? lpos.ref_lat : 0.0;
	const double ref_lon = lpos.xy_global ? lpos.ref_lon : 0.0;
	_reference_altitude = lpos.z_global ? lpos.ref_alt : 0.f;

	if (!isfinite(ref_lat) || !isfinite(ref_lon) || !isfinite(_reference_altitude)) {
		return false;
	}

	_reference_position.initReference(ref_lat, ref_lon, lpos.ref_timestamp);
	// Stored only on success, so a new reference that was rejected is tried again in the next
	// cycle.
	_time_stamp_reference = lpos.ref_timestamp;
	return true;
}

Vector3f FlightTaskAuto::_globalToLocal(const position_setpoint_s &setpoint) const
{
	// An altitude of 498 m over a reference of 488 m gives z = -10. x and y stay NAN without
	// latitude and longitude, which the callers test for.
	Vector3f local(NAN, NAN, _reference_altitude - setpoint.alt);

	if (isfinite(setpoint.lat) && isfinite(setpoint.lon)) {
		const Vector2f xy = _reference_position.project(setpoint.lat, setpoint.lon);
		local(0) = xy(0);
		local(1) = xy(1);
	}

	return local;
}

bool FlightTaskAuto::_evaluatePositionSetpointTriplet()
{
	const position_setpoint_triplet_s &triplet = _position_setpoint_triplet_sub.get();
	const position_setpoint_s &current = triplet.current;

	// While this lasts, all three waypoints follow the measured position in each cycle, and the
	// true result keeps updateInitialize() from failing.
	if (!current.valid || !isfinite(current.alt)) {
		// nothing valid to fly to: loiter here
		_triplet_previous = _triplet_current = _triplet_next = _position;
		_type = WaypointType::loiter;
		_yaw_setpoint = _yaw;
		_yawspeed_setpoint = NAN;
		_target_acceptance_radius = current.acceptance_radius;
		return true;
	}

	_type = WaypointType(current.type);

	// A triplet stamped before the last overrideCruiseSpeed() must not undo it: one stamped 900
	// loses against an override at 1000, one stamped 1100 wins.
	if (isfinite(current.cruising_speed) && current.timestamp > _time_last_cruise_speed_override) {
		_mc_cruise_speed = current.cruising_speed;
	}

	if (!isfinite(_mc_cruise_speed) || _mc_cruise_speed < FLT_EPSILON) {
		_mc_cruise_speed = _param_mpc_xy_cruise.get();
	}

	_mc_cruise_speed = fminf(_mc_cruise_speed, _param_mpc_xy_vel_max.get());

	Vector3f target = _globalToLocal(current);

	if (isfinite(target(0)) && isfinite(target(1))) {
		_lock_position_xy.setNaN();

	} else {
		// Captured once and kept until a setpoint with coordinates arrives. Taking _position anew
		// in each cycle would make the target drift along with the vehicle.
		if (!_lock_position_xy.isAllFinite()) {
			_lock_position_xy = Vector2f(_position(0), _position(1));
		}

		target(0) = _lock_position_xy(0);
		target(1) = _lock_position_xy(1);
	}

	_updateWaypoints(triplet, target);
	_updateHeading(current);
	return true;
}

void FlightTaskAuto::_updateWaypoints(const position_setpoint_triplet_s &triplet, const Vector3f &target)
{
	// Less than 1 mm on each axis counts as the same target. A neighbour that appears or
	// disappears also counts as a change, since it alters the path through the target.
	const bool changed = !_triplet_current.isAllFinite()
			     || fabsf(_triplet_current(0) - target(0)) >= .001f
			     || fabsf(_triplet_current(1) - target(1)) >= .001f
			     || fabsf(_triplet_current(2) - target(2)) >= .001f
			     || triplet.previous.valid != _prev_was_valid || triplet.next.valid != _next_was_valid;

	if (!changed) {
		return;
	}

	_triplet_current = finiteOr(target, _position);
	_target_acceptance_radius = triplet.current.acceptance_radius;

	const Vector3f previous = _globalToLocal(triplet.previous);
	_triplet_previous = triplet.previous.valid && previous.isAllFinite() ? previous : _triplet_current;

	const Vector3f next = _globalToLocal(triplet.next);
	// A loiter ignores even a valid next waypoint, so its path ends at the target.
	_triplet_next = _type != WaypointType::loiter && triplet.next.valid && next.isAllFinite() ? next : _triplet_current;

	_prev_was_valid = triplet.previous.valid;
	_next_was_valid = triplet.next.valid;
}

void FlightTaskAuto::_updateHeading(const position_setpoint_s &current)
{
	// A yaw given by the navigator outranks weathervaning, so this is set before the state is read
	// below.
	_weathervane.setNavigatorForceDisabled(isfinite(current.yaw));
	_weathervane.update();

	if (_weathervane.isActive()) {
		_yaw_setpoint = NAN;
		// Reads the velocity setpoint left by the last update(). With a cruise speed of 5 m/s the
		// vane turns the vehicle up to 2.5 m/s; above that the yaw rate is held at zero.
		const bool fast = Vector2f(_velocity_setpoint(0), _velocity_setpoint(1)).norm() > .5f * _param_mpc_xy_cruise.get();
		_yawspeed_setpoint = fast ? 0.f : _weathervane.getWeathervaneYawrate();

	} else if (_is_yaw_good_for_control) {
		if (isfinite(current.yaw)) {
			_yaw_setpoint = current.yaw;
			_yawspeed_setpoint = NAN;

		} else {
			_set_heading_from_mode();
		}

	} else {
		// Dropping the lock makes the heading hold capture a fresh yaw once control by yaw is
		// possible again.
		_yaw_lock = false;
		_yaw_setpoint = NAN;
		_yawspeed_setpoint = 0.f;
	}
}

void FlightTaskAuto::_set_heading_from_mode()
{
	// A vector left at zero, as for a fixed yaw or a home without a valid local position, fails
	// the length test below and holds the heading. NAN leaves the choice to
	// _generateHeadingAlongTraj().
	Vector2f v(0.f, 0.f);
	const home_position_s &home = _sub_home_position.get();
	const Vector2f position_xy(_position(0), _position(1));

	switch (yaw_mode(_param_mpc_yaw_mode.get())) {
	case yaw_mode::towards_waypoint:
	case yaw_mode::towards_waypoint_yaw_first:
		v = Vector2f(_triplet_current(0), _triplet_current(1)) - position_xy;
		break;

	case yaw_mode::towards_home:
		if (home.valid_lpos) { v = Vector2f(home.x, home.y) - position_xy; }

		break;

	case yaw_mode::away_from_home:
		if (home.valid_lpos) { v = position_xy - Vector2f(home.x, home.y); }

		break;

	case yaw_mode::along_trajectory:
		v.setNaN();
		break;

	default:
		break;
	}

	if (v.isAllFinite()) {
		float heading;

		// Close to a point its direction swings quickly. With an acceptance radius of 2 m, a
		// waypoint 1.5 m away no longer changes the heading.
		if (v.norm() > _target_acceptance_radius && _compute_heading_from_2D_vector(heading, v)) {
			_yaw_setpoint = heading;
			_yaw_lock = true;

		} else if (!_yaw_lock) {
			// hold the heading held on entry
			_yaw_setpoint = _yaw;
			_yaw_lock = true;
		}

	} else {
		_yaw_lock = false;
		_yaw_setpoint = NAN;
	}

	// Removes a rate left by weathervaning or the sticks. update() also needs both yaw values to
	// be NAN before it looks along the path.
	_yawspeed_setpoint = NAN;
}

bool FlightTaskAuto::_compute_heading_from_2D_vector(float &heading, Vector2f v) const
{
	const float length_squared = v.norm_squared();

	// Vectors shorter than about 1 mm give no direction, and heading is left untouched.
	if (!isfinite(length_squared) || !(length_squared > 1.0000001e-6f)) {
		return false;
	}

	v.normalize();
	// acosf() gives only the angle from north; the sign of the east part picks the side. For v =
	// (0, -2) the unit vector is (0, -1), acosf(0) is pi/2 and the heading is -pi/2, west.
	// Clamping keeps a rounded 1.0000001 from giving NAN.
	heading = math::sign(v(1)) * matrix::wrap_pi(acosf(math::constrain(v(0), -1.f, 1.f)));
	return true;
}

bool FlightTaskAuto::update()
{
	const bool ret = FlightTask::update();
	_setDefaultConstraints();

	// Drops the large downward acceleration that the idle branch wrote in the last cycle.
	if (_type_previous == WaypointType::idle) {
		_acceleration_setpoint.setNaN();
	}

	// _prepareLandSetpoints() runs later and overrides this, so a landing that begins above 2 m
	// still gets the gear down.
	if (_dist_to_ground > 2.f) {
		_gear.landing_gear = landing_gear_s::GEAR_UP;
	}

	switch (_type) {
	case WaypointType::velocity: {
			_position_setpoint = Vector3f(NAN, NAN, _position(2));
			// Keeps the present course: a velocity of (3, 4) m/s at a cruise speed of 10 gives (6,
			// 8). At standstill the direction is zero, so no horizontal motion is started.
			const Vector2f direction = Vector2f(_velocity(0), _velocity(1)).unit_or_zero();
			_velocity_setpoint = Vector3f(direction(0) * _mc_cruise_speed, direction(1) * _mc_cruise_speed, NAN);
			break;
		}

	case WaypointType::loiter:
		if (_param_mpc_land_rc_help.get() != 0 && _sticks.checkAndUpdateStickInputs()) {
			rcHelpModifyYaw(_yaw_setpoint);
		}

		_position_setpoint = _triplet_current;
		_velocity_setpoint.setNaN();
		break;

	case WaypointType::land:
		_prepareLandSetpoints();
		break;

	case WaypointType::idle:
		_position_setpoint.setNaN();
		_velocity_setpoint.setNaN();
		_acceleration_setpoint = Vector3f(0.f, 0.f, 100.f);
		break;

	default:
		_position_setpoint = _triplet_current;
		_velocity_setpoint.setNaN();
		break;
	}

	// Judges the trajectory of the last cycle, so it has to run before the limits are chosen and
	// the trajectory advances.
	_checkEmergencyBraking();

	Vector3f waypoints[3] = {_triplet_previous, _position_setpoint, _triplet_next};

	// A target moved by landing nudges is no longer on the way to the next waypoint. Making both
	// equal ends the path there.
	if (_isTargetModified()) {
		waypoints[2] = _position_setpoint;
	}

	const bool force_zero_velocity = (yaw_mode(_param_mpc_yaw_mode.get()) == yaw_mode::towards_waypoint_yaw_first
					  && !_yaw_sp_aligned) || _is_emergency_braking_active;

	_updateTrajConstraints();
	PositionSmoothingSetpoints smoothed{};
	_position_smoothing.generateSetpoints(_position, waypoints, _velocity_setpoint, _deltatime, force_zero_velocity,
					      smoothed);
	// Its z sign selects the climb or descent limits in the next cycle.
	_unsmoothed_velocity_setpoint = smoothed.unsmoothed_velocity;

	if (_type == WaypointType::idle) {
		// keep the thrust at its minimum; the smoothing follows the vehicle meanwhile
		_position_setpoint.setNaN();
		_velocity_setpoint.setNaN();
		_acceleration_setpoint = Vector3f(0.f, 0.f, 100.f);
		_jerk_setpoint.setNaN();
		_position_smoothing.reset(Vector3f(0.f, 0.f, 0.f), _velocity, _position);

	} else {
		_jerk_setpoint = smoothed.jerk;
		_acceleration_setpoint = smoothed.acceleration;
		_velocity_setpoint = smoothed.velocity;
		_position_setpoint = smoothed.position;
	}

	// The unsmoothed climb speed passes 0.3 m/s at once, while the smoothed one has to ramp up
	// first.
	_want_takeoff = _unsmoothed_velocity_setpoint(2) < -.3f;

	// Relies on the smoothed velocity written above. When the vehicle is slow or near the
	// waypoint, the last yaw setpoint is kept.
	if (!isfinite(_yaw_setpoint) && !isfinite(_yawspeed_setpoint) && !_generateHeadingAlongTraj()) {
		_yaw_setpoint = _yaw_setpoint_previous;
	}

	// Must stay behind the switch, where _prepareLandSetpoints() compares it to detect the first
	// landing cycle.
	_type_previous = _type;
	_smoothYaw();
	_constraints.want_takeoff = _checkTakeoff();
	return ret;
}

bool FlightTaskAuto::_isTargetModified() const
{
	const Vector2f d_xy(_position_setpoint(0) - _triplet_current(0), _position_setpoint(1) - _triplet_current(1));
	const bool xy_modified = d_xy.norm_squared() > 1.4210855e-14f;
	const bool z_modified = isfinite(_position_setpoint(2)) && fabsf(_position_setpoint(2) - _triplet_current(2)) > FLT_EPSILON;
	return xy_modified || z_modified;
}

bool FlightTaskAuto::_generateHeadingAlongTraj()
{
	const Vector2f vel_sp_xy(_velocity_setpoint(0), _velocity_setpoint(1));
	const Vector2f to_waypoint(_triplet_current(0) - _position(0), _triplet_current(1) - _position(1));

	// Both limits are squared: about 0.1 m/s and 2 m. Below them the direction of travel is too
	// unsteady to steer by.
	if (vel_sp_xy.norm_squared() > .010000001f && to_waypoint.norm_squared() > 4.f) {
		return _compute_heading_from_2D_vector(_yaw_setpoint, vel_sp_xy);
	}

	return false;
}

void FlightTaskAuto::_smoothYaw()
{
	const float yaw_rate_max = math::radians(_param_mpc_yawrauto_max.get());
	_heading_smoothing.setMaxHeadingRate(yaw_rate_max);
	_heading_smoothing.setMaxHeadingAccel(math::radians(_param_mpc_yawrauto_acc.get()));

	if (isfinite(_yaw_setpoint)) {
		const float requested = _yaw_setpoint;
		_heading_smoothing.update(requested, _deltatime);
		_yaw_setpoint = _heading_smoothing.getSmoothedHeading();
		_yawspeed_setpoint = _heading_smoothing.getSmoothedHeadingRate();
		// Compares the request with the smoothed value that replaces it. With a tolerance of 12
		// degrees and 30 degrees left to turn, the yaw is not aligned.
		_yaw_sp_aligned = fabsf(matrix::wrap_pi(requested - _yaw_setpoint)) < math::radians(_param_mis_yaw_err.get());

	} else {
		// Follows the measured heading while no yaw is demanded, so the next finite setpoint
		// starts from where the vehicle points.
		_heading_smoothing.reset(_yaw, 0.f);
		_yaw_sp_aligned = true;
	}

	_yaw_setpoint_previous = _yaw_setpoint;

	if (isfinite(_yawspeed_setpoint)) {
		// At the full allowed rate a turn is still under way, even if the angle is within
		// tolerance.
		_yaw_sp_aligned = _yaw_sp_aligned && fabsf(_yawspeed_setpoint) < yaw_rate_max;
	}
}

void FlightTaskAuto::_updateTrajConstraints()
{
	_position_smoothing.setMaxAllowedHorizontalError(_param_mpc_xy_err_max.get());
	_position_smoothing.setVerticalAcceptanceRadius(_param_nav_mc_alt_rad.get());
	_position_smoothing.setCruiseSpeed(_mc_cruise_speed);
	_position_smoothing.setHorizontalTrajectoryGain(_param_mpc_xy_traj_p.get());
	_position_smoothing.setTargetAcceptanceRadius(_target_acceptance_radius);
	_position_smoothing.setMaxAccelerationXY(_param_mpc_acc_hor.get());
	_position_smoothing.setMaxVelocityXY(_param_mpc_xy_vel_max.get());
	_position_smoothing.setMaxJerk(_param_mpc_jerk_auto.get());

	if (_is_emergency_braking_active) {
		// brake at 1 g
		_position_smoothing.setMaxAcceleration(kGravity);
		_position_smoothing.setMaxJerk(kGravity);
		const float planned_vz = fabsf(_position_smoothing.getCurrentVelocityZ());
		// Raised to the speed the plan still has, so the constraint does not cut the velocity
		// setpoint short while it is being brought down.
		_constraints.speed_down = fmaxf(_constraints.speed_down, planned_vz);
		_constraints.speed_up = fmaxf(_constraints.speed_up, planned_vz);

	} else if (_unsmoothed_velocity_setpoint(2) < 0.f) {
		_position_smoothing.setMaxAccelerationZ(_param_mpc_acc_up_max.get());
		_position_smoothing.setMaxVelocityZ(_param_mpc_z_v_auto_up.get());

		if (_type == WaypointType::takeoff && _dist_to_ground < _param_mpc_land_alt1.get()) {
			// ramp the climb up from the vehicle's own height
			_position_smoothing.forceSetPosition(Vector3f(NAN, NAN, _position(2)));
			const float ramp_t = _param_mpc_tko_ramp_t.get();
			// Acceleration that reaches the takeoff speed within the ramp time: 1.5 m/s over 3 s
			// gives 0.5 m/s^2. The check avoids a division by zero.
			const float ramp_acc = ramp_t > FLT_EPSILON ? _param_mpc_tko_speed.get() / ramp_t : _param_mpc_acc_up_max.get();
			_position_smoothing.setMaxAccelerationZ(fminf(_param_mpc_acc_up_max.get(), ramp_acc));
			_position_smoothing.setMaxVelocityZ(_param_mpc_tko_speed.get());
		}

	} else {
		_position_smoothing.setMaxAccelerationZ(_param_mpc_acc_down_max.get());
		_position_smoothing.setMaxVelocityZ(_param_mpc_z_v_auto_dn.get());
	}

	// Leaves a margin above the planned speeds: an automatic descent of 1.5 m/s gives at least 1.8
	// m/s. fmaxf() only widens, so the values set for braking survive.
	_constraints.speed_down = fmaxf(_constraints.speed_down, 1.2f * _param_mpc_z_v_auto_dn.get());
	_constraints.speed_up = fmaxf(_constraints.speed_up, 1.2f * _param_mpc_z_v_auto_up.get());
}

void FlightTaskAuto::_checkEmergencyBraking()
{
	const Vector3f planned = _position_smoothing.getCurrentVelocity();
	const float speed_xy = Vector2f(planned(0), planned(1)).norm();

	// Starts above 130 % of a limit but ends only near standstill, so it cannot toggle around the
	// threshold. With a horizontal maximum of 12 m/s it starts above 15.6 m/s and ends at 0.01
	// m/s.
	if (!_is_emergency_braking_active) {
		if (planned(2) > 1.3f * _param_mpc_z_vel_max_dn.get() || planned(2) < -1.3f * _param_mpc_z_vel_max_up.get()
		    || speed_xy > 1.3f * _param_mpc_xy_vel_max.get()) {
			_is_emergency_braking_active = true;
		}

	} else if (fabsf(planned(2)) < .01f && speed_xy * speed_xy <= 1e-4f) {
		_is_emergency_braking_active = false;
	}
}

float FlightTaskAuto::_landingSpeed() const
{
	// With alt1 at 10 m, alt2 at 5 m and speeds of 1.5 and 0.7 m/s, a height of 7.5 m gives 1.1
	// m/s.
	float speed = math::interpolate(_dist_to_ground, _param_mpc_land_alt2.get(), _param_mpc_land_alt1.get(),
					_param_mpc_land_speed.get(), _param_mpc_z_vel_max_dn.get());

	// Crawling needs a finite _dist_to_bottom, whatever _dist_to_ground says.
	if (isfinite(_dist_to_bottom) && _dist_to_bottom <= _param_mpc_land_alt3.get()) {
		speed = _param_mpc_land_crawl_speed.get();
	}

	return speed;
}

float FlightTaskAuto::_nudgingSpeedLimit(const Vector2f &stick) const
{
	const float radius = _param_mpc_land_radius.get();

	if (!(radius > FLT_EPSILON)) {
		return INFINITY;
	}

	// distance along the push to the circle around the initial landing point
	const Vector2f d(_position(0) - _initial_land_position(0), _position(1) - _initial_land_position(1));
	const Vector2f u = stick.unit_or_zero();
	// Solves |d + t u| = radius for t, which gives t^2 + b t + c = 0. With a radius of 10 and d =
	// (6, 0), pushing outward gives b = 12, c = -64, a discriminant of 400 and 4 m to go; pushing
	// back gives 16 m.
	const float b = 2.f * d.dot(u);
	const float c = d.norm_squared() - radius * radius;
	const float discriminant = b * b - 4.f * c;

	// A negative discriminant means that the push line misses the circle, which can happen only
	// from outside it.
	if (!(discriminant >= 0.f) || !(stick.norm_squared() > 0.f)) {
		return 0.f;
	}

	// From outside and pushing further out, the crossings lie behind and the distance becomes
	// zero. A push towards the centre still gets a positive one.
	const float distance = fmaxf((sqrtf(discriminant) - b) / 2.f, 0.f);

	if (!isfinite(distance)) {
		return 0.f;
	}

	return fmaxf(math::trajectory::computeMaxSpeedFromDistance(_stick_acceleration_xy.getMaxJerk(),
			_stick_acceleration_xy.getMaxAcceleration(), distance, 0.f), 0.f);
}

void FlightTaskAuto::_prepareLandSetpoints()
{
	_velocity_setpoint.setNaN();
	float land_speed = _landingSpeed();

	// Later cycles keep these values, so the nudging circle stays around the first landing point
	// even if the waypoint moves.
	if (_type_previous != WaypointType::land) {
		// first landing cycle
		_land_heading = isfinite(_yaw_setpoint) ? _yaw_setpoint : (isfinite(_yaw_setpoint_previous) ? _yaw_setpoint_previous :
				_yaw);
		_stick_acceleration_xy.resetPosition(Vector2f(_triplet_current(0), _triplet_current(1)));
		_initial_land_position = Vector3f(_triplet_current(0), _triplet_current(1), NAN);
	}

	_land_position = Vector3f(_triplet_current(0), _triplet_current(1), NAN);

	if (_param_mpc_land_rc_help.get() != 0 && _sticks.checkAndUpdateStickInputs()) {
		// full stick up stops the descent, full down doubles it
		land_speed *= (1.f - _sticks.getThrottleZeroCenteredExpo(.6f));
		Vector2f stick = _sticks.getPitchRollExpo();

		if (stick.norm_squared() > 1.4210855e-14f) {
			// While the pilot pushes, the landing heading stops at the yaw the smoother has
			// already reached.
			_land_heading = _yaw_setpoint_previous;
		}

		rcHelpModifyYaw(_land_heading);
		// The circle lies in local coordinates, so the limit needs the push rotated into them.
		// generateSetpoints() gets the unrotated stick together with both headings.
		Vector2f push = stick;
		Sticks::rotateIntoHeadingFrameXY(push, _yaw, _land_heading);
		float limit = INFINITY;

		if (_param_mpc_land_radius.get() > FLT_EPSILON) {
			limit = _nudgingSpeedLimit(push);

			if (limit < .5f) {
				stick.setZero();
			}
		}

		_stick_acceleration_xy.setVelocityConstraint(limit);
		_stick_acceleration_xy.generateSetpoints(stick, _yaw, _land_heading, _position,
				Vector2f(_velocity_setpoint_feedback(0), _velocity_setpoint_feedback(1)), _deltatime);
		_stick_acceleration_xy.getSetpoints(_land_position, _velocity_setpoint, _acceleration_setpoint);

	} else if (!isfinite(_land_position(0))) {
		_land_position(0) = _position(0);
		_land_position(1) = _position(1);
	}

	_position_setpoint = Vector3f(_land_position(0), _land_position(1), NAN);
	// Has to follow getSetpoints(), which writes the same vector. With z NAN in the position, this
	// downward speed alone drives the descent.
	_velocity_setpoint(2) = land_speed;
	_yaw_setpoint = _land_heading;
	_gear.landing_gear = landing_gear_s::GEAR_DOWN;
}

void FlightTaskAuto::rcHelpModifyYaw(float &yaw_sp)
{
	// Weathervaning keeps the yaw until the pilot moves the yaw stick.
	if (_weathervane.isActive() && fabsf(_sticks.getYawExpo()) < FLT_EPSILON) {
		return;
	}

	_stick_yaw.generateYawSetpoint(_yawspeed_setpoint, yaw_sp, _sticks.getYawExpo(), _yaw, _deltatime);
	_yaw_sp_aligned = true;
}

// Moves the trajectory onto the estimate after its jump, as the vehicle would otherwise chase a
// distance that it never moved. The delta is not needed because _position is read directly; NAN
// marks the axis this reset does not concern.
void FlightTaskAuto::_ekfResetHandlerPositionXY(const Vector2f &delta_xy)
{
	(void)delta_xy;
	_position_smoothing.forceSetPosition(Vector3f(_position(0), _position(1), NAN));
}

void FlightTaskAuto::_ekfResetHandlerVelocityXY(const Vector2f &delta_vxy)
{
	(void)delta_vxy;
	_position_smoothing.forceSetVelocity(Vector3f(_velocity(0), _velocity(1), NAN));
}

void FlightTaskAuto::_ekfResetHandlerPositionZ(float delta_z)
{
	(void)delta_z;
	_position_smoothing.forceSetPosition(Vector3f(NAN, NAN, _position(2)));
}

void FlightTaskAuto::_ekfResetHandlerVelocityZ(float delta_vz)
{
	(void)delta_vz;
	_position_smoothing.forceSetVelocity(Vector3f(NAN, NAN, _velocity(2)));
}

void FlightTaskAuto::_ekfResetHandlerHeading(float delta_psi)
{
	// Shifting both by the same angle leaves the remaining turn unchanged. A stored 3.0 rad plus
	// 0.5 wraps from 3.5 to -2.783.
	_yaw_setpoint_previous = matrix::wrap_pi(_yaw_setpoint_previous + delta_psi);
	_heading_smoothing.reset(_heading_smoothing.getSmoothedHeading() + delta_psi, NAN);
}
