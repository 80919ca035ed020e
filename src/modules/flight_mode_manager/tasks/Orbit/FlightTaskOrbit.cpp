/*
 * Flies a circle in two phases that share the centre, radius and signed speed. Each update applies
 * limits and stick changes, then either follows a trajectory towards the circle or, once within
 * tolerance of it, takes the height from the smoothed altitude task and computes horizontal motion
 * and heading itself. A command is checked in full before it changes this state, and one that
 * leaves a circling vehicle off the new circle brings the approach back. A positive
 * _orbit_velocity turns clockwise seen from above.
 */
#include "FlightTaskOrbit.hpp"
#include "../Utility/finiteOr.hpp"

#include <kav_platform_common/events.h>
#include <kav_platform_common/log.h>
#include <kav_platform_common/mavlink_log.h>
#include <mathlib/math/Functions.hpp>
#include <mathlib/math/Limits.hpp>

using matrix::Vector2f;
using matrix::Vector3f;

namespace
{
// NaN leaves the field's value as it is; any other value must be finite.
bool keepOrFinite(double value)
{
	return isnan(value) || isfinite(value);
}
} // namespace

FlightTaskOrbit::FlightTaskOrbit()
{
	_sticks_data_required = false;
}

bool FlightTaskOrbit::activate(const trajectory_setpoint_s &last_setpoint)
{
	const bool ret = FlightTaskManualAltitudeSmoothVel::activate(last_setpoint);
	_currently_orbiting = false;
	// Until a command is applied, the orbit is 1 m wide in radius around the activation position.
	// The vehicle then sits 0 m from the centre, and as |0 - 1| is below the 2 m tolerance, the
	// approach phase can end in the first update.
	_orbit_radius = _radius_min;
	_orbit_velocity = 1.f;
	_center = _position;
	_initial_heading = _yaw;
	_heading_smoothing.reset(isfinite(last_setpoint.yaw) ? last_setpoint.yaw : _yaw,
				 isfinite(last_setpoint.yawspeed) ? last_setpoint.yawspeed : 0.f);
	_slew_rate_velocity.setSlewRate(_param_mpc_acc_hor.get());
	_position_smoothing.reset(finiteOr(Vector3f(last_setpoint.acceleration), Vector3f(0.f, 0.f, 0.f)),
				  finiteOr(Vector3f(last_setpoint.velocity), _velocity),
				  finiteOr(Vector3f(last_setpoint.position), _position));
	_in_circle_approach = true;
	return ret && _position.isAllFinite() && _velocity.isAllFinite();
}

bool FlightTaskOrbit::_commandIsSane(const vehicle_command_s &command) const
{
	// param1 is not tested here: applyCommandParameters turns an infinite radius into a refusal
	// with its own message.
	if (!keepOrFinite(command.param2) || !keepOrFinite(command.param5) || !keepOrFinite(command.param6)
	    || !keepOrFinite(command.param7)) {
		return false;
	}

	if (!isnan(command.param3)) {
		// NaN keeps the present yaw behaviour, while an infinite value maps to -1 and fails the
		// range test.
		const long behaviour = isfinite(command.param3) ? lroundf(command.param3) : -1;

		if (behaviour < 0 || behaviour > orbit_status_s::ORBIT_YAW_BEHAVIOUR_UNCHANGED) {
			return false;
		}
	}

	return true;
}

void FlightTaskOrbit::_refuse()
{
	mavlink_log_critical(&_mavlink_log_pub, "Orbit radius limit exceeded\t");
	kav_log_modulename(_KAV_LOG_LEVEL_WARN, "FlightTaskOrbit", "Orbit radius limit exceeded\t");
	events::send(events::ID("orbit_radius_exceeded"), {events::LogLevel::Critical, events::LogLevelInternal::Warning},
		     "Orbit radius limit exceeded");
}

// The return value tells whether this was an orbit command, success whether it was accepted. Other
// commands leave success untouched. NaN fields keep the current values.
bool FlightTaskOrbit::applyCommandParameters(const vehicle_command_s &command, bool &success)
{
	if (command.command != vehicle_command_s::VEHICLE_CMD_DO_ORBIT) {
		return false;
	}

	success = _commandIsSane(command);

	if (!success) {
		return true;
	}

	float radius = _orbit_radius;
	bool clockwise = _orbit_velocity > 0.f;

	// The sign of the radius gives the direction: -20 means a 20 m circle flown counterclockwise.
	if (isfinite(command.param1)) {
		radius = fabsf(command.param1);
		clockwise = command.param1 > 0.f;

	} else if (!isnan(command.param1)) {
		radius = INFINITY;   // refused below
	}

	float velocity = (clockwise ? 1.f : -1.f) * (isfinite(command.param2) ? command.param2 : fabsf(_orbit_velocity));

	// the centre is checked before anything is taken: a refused command changes nothing
	const bool has_center = isfinite(command.param5) && isfinite(command.param6);
	const bool has_altitude = isfinite(command.param7);
	Vector2f center_xy(_center(0), _center(1));

	if (has_center) {
		if (fabs(command.param5) > 90. || fabs(command.param6) > 180.) {
			_refuse();
			success = false;
			return true;
		}

		// Global coordinates can't be converted to local ones without a projection reference.
		if (!_geo_projection.isInitialized()) {
			success = false;
			return true;
		}

		center_xy = _geo_projection.project(command.param5, command.param6);

		// The centre may lie no farther from the vehicle than the largest allowed radius: with a
		// limit of 100 m, a centre 150 m away is refused.
		if ((center_xy - Vector2f(_position(0), _position(1))).norm() > _param_mc_orbit_rad_max.get()) {
			_refuse();
			success = false;
			return true;
		}
	}

	if (has_altitude && !_geo_projection.isInitialized()) {
		success = false;
		return true;
	}

	// The negated range test also refuses NaN, which would pass a plain test for too small or too
	// large. Infinity fails the upper bound.
	if (!(radius >= _radius_min && radius <= _param_mc_orbit_rad_max.get())) {
		_refuse();
		success = false;
		return true;
	}

	_started_clockwise = clockwise;
	_sanitizeParams(radius, velocity);
	_orbit_radius = radius;
	_orbit_velocity = velocity;

	if (isfinite(command.param3)) {
		// For the unchanged value, a running orbit keeps its behaviour, while before the first
		// update the parameter supplies the default.
		if (lroundf(command.param3) != orbit_status_s::ORBIT_YAW_BEHAVIOUR_UNCHANGED) {
			_yaw_behaviour = int(command.param3);

		} else if (!_currently_orbiting) {
			_yaw_behaviour = _param_mc_orbit_yaw_mod.get();
		}
	}

	_initial_heading = _yaw;
	_center(0) = center_xy(0);
	_center(1) = center_xy(1);

	if (has_altitude) {
		// Local z points down from the reference altitude: with a reference of 500 m, a commanded
		// 530 m gives z = -30.
		_center(2) = _global_local_alt0 - command.param7;
	}

	// An approach already under way keeps its trajectory state and just gets the new target. Only
	// a circling vehicle needs a fresh start.
	if (!_is_position_on_circle() && !_in_circle_approach) {
		_in_circle_approach = true;
		// Circling leaves the horizontal position setpoint at NaN, so the estimated position seeds
		// the trajectory.
		_resetApproach(_acceleration_setpoint, _velocity_setpoint, _position);
	}

	return true;
}

void FlightTaskOrbit::_resetApproach(const Vector3f &acceleration, const Vector3f &velocity, const Vector3f &position)
{
	_position_smoothing.reset(finiteOr(acceleration, Vector3f(0.f, 0.f, 0.f)), finiteOr(velocity, _velocity),
				  finiteOr(position, _position));
}

void FlightTaskOrbit::_sanitizeParams(float &radius, float &velocity) const
{
	radius = math::constrain(radius, _radius_min, _param_mc_orbit_rad_max.get());
	const float velocity_max = fabsf(_param_mpc_xy_vel_max.get());
	velocity = math::constrain(velocity, -velocity_max, velocity_max);

	// centripetal acceleration v^2 / r at most _acceleration_max
	if (velocity * velocity >= _acceleration_max * radius) {
		// The direction is kept and the speed reduced: on an 8 m radius, 5 m/s would need 25 / 8 =
		// 3.1 m/s^2, so it becomes sqrt(2 * 8) = 4 m/s.
		velocity = math::sign(velocity) * sqrtf(_acceleration_max * radius);
	}
}

bool FlightTaskOrbit::_is_position_on_circle() const
{
	// For a 20 m radius, a distance of 21.5 m counts as on the circle and 22.5 m does not. The
	// height must match too, so a vehicle at the right distance still finishes its climb or
	// descent in the approach phase.
	const float distance = Vector2f(_position(0) - _center(0), _position(1) - _center(1)).norm();
	return fabsf(distance - _orbit_radius) < _horizontal_acceptance_radius
	       && fabsf(_position(2) - _center(2)) < _param_nav_mc_alt_rad.get();
}

void FlightTaskOrbit::_adjustParametersByStick()
{
	float radius = _orbit_radius;
	float velocity = _orbit_velocity;
	const float roll = _sticks.getRollExpo();
	const float pitch = _sticks.getPitchExpo();

	if (_yaw_behaviour == orbit_status_s::ORBIT_YAW_BEHAVIOUR_HOLD_FRONT_TANGENT_TO_CIRCLE) {
		// the sticks as seen from the cockpit that looks along the circle
		const float r = _started_clockwise ? 1.f : -1.f;
		// The sign comes from the starting direction rather than the current speed, so the sticks
		// keep their sense when pitch slows the orbit through zero and reverses it.
		radius -= _param_mpc_xy_cruise.get() * _deltatime * r * roll;
		velocity += r * pitch * _deltatime * _param_mpc_acc_hor.get();

	} else {
		// Forward pitch shrinks the circle by up to the cruise speed: at 5 m/s, full stick over
		// 0.02 s takes 0.1 m off the radius.
		radius -= _param_mpc_xy_cruise.get() * pitch * _deltatime;
		velocity -= roll * _deltatime * _param_mpc_acc_hor.get();
	}

	// Shrinking the circle can lower the stored speed as well. From 4 m/s at 8 m, a radius of 2 m
	// cuts it to 2 m/s, and widening the circle again does not restore it.
	_sanitizeParams(radius, velocity);
	_orbit_radius = radius;
	_orbit_velocity = velocity;
}

void FlightTaskOrbit::_updateTrajectoryBoundaries()
{
	_position_smoothing.setMaxAllowedHorizontalError(_param_mpc_xy_err_max.get());
	_position_smoothing.setVerticalAcceptanceRadius(_param_nav_mc_alt_rad.get());
	_position_smoothing.setCruiseSpeed(_param_mpc_xy_cruise.get());
	_position_smoothing.setHorizontalTrajectoryGain(_param_mpc_xy_traj_p.get());
	_position_smoothing.setTargetAcceptanceRadius(_horizontal_acceptance_radius);
	_position_smoothing.setMaxAccelerationXY(_param_mpc_acc_hor.get());
	_position_smoothing.setMaxVelocityXY(_param_mpc_xy_vel_max.get());
	_position_smoothing.setMaxJerk(_param_mpc_jerk_auto.get());

	// Negative z velocity is a climb, which has its own speed and acceleration limits.
	if (_velocity_setpoint(2) < 0.f) {
		_position_smoothing.setMaxVelocityZ(_param_mpc_z_v_auto_up.get());
		_position_smoothing.setMaxAccelerationZ(_param_mpc_acc_up_max.get());

	} else {
		_position_smoothing.setMaxVelocityZ(_param_mpc_z_v_auto_dn.get());
		_position_smoothing.setMaxAccelerationZ(_param_mpc_acc_down_max.get());
	}
}

bool FlightTaskOrbit::update()
{
	_currently_orbiting = true;
	_updateTrajectoryBoundaries();
	_adjustParametersByStick();

	if (_in_circle_approach && _is_position_on_circle()) {
		_in_circle_approach = false;
		// The tangential speed ramps up from zero once the circle is reached.
		_slew_rate_velocity.setForcedValue(0.f);
		const float accel = isfinite(_acceleration_setpoint(2)) ? _acceleration_setpoint(2)
				    : (isfinite(_acceleration(2)) ? _acceleration(2) : 0.f);
		const float vel = isfinite(_velocity_setpoint(2)) ? _velocity_setpoint(2) : _velocity(2);
		const float pos = isfinite(_position_setpoint(2)) ? _position_setpoint(2) : _position(2);
		// The altitude smoother is not advanced during the approach, so its state is old by now.
		// It continues from the last approach setpoints, with estimates in place of missing ones,
		// to avoid a vertical step.
		_smoothing.reset(accel, vel, pos);
	}

	bool ret = true;

	if (_in_circle_approach) {
		_generate_circle_approach_setpoints();

	} else {
		// The parent must run first: the next two calls replace its horizontal setpoints and,
		// depending on the behaviour, its yaw, but leave its vertical setpoints in place.
		ret = FlightTaskManualAltitudeSmoothVel::update();
		_generate_circle_setpoints();
		_generate_circle_yaw_setpoints();
	}

	// a NaN heading brakes the turn and holds, so the published heading is always finite
	_heading_smoothing.setMaxHeadingRate(math::radians(_param_mpc_yawrauto_max.get()));
	_heading_smoothing.setMaxHeadingAccel(math::radians(_param_mpc_yawrauto_acc.get()));
	_heading_smoothing.update(_yaw_setpoint, _deltatime);
	_yaw_setpoint = _heading_smoothing.getSmoothedHeading();

	// On the circle the yaw rate was already chosen with the yaw behaviour; the approach has no
	// other source for it.
	if (_in_circle_approach) {
		_yawspeed_setpoint = _heading_smoothing.getSmoothedHeadingRate();
	}

	sendTelemetry();
	return ret;
}

void FlightTaskOrbit::_generate_circle_approach_setpoints()
{
	const Vector2f to_center(_center(0) - _position(0), _center(1) - _position(1));
	// The target is the nearest point of the circle. At 50 m from the centre with a 20 m radius it
	// lies 30 m inwards; at 5 m the step is -15 m, which points outwards.
	const Vector2f closest = Vector2f(_position(0), _position(1))
				 + to_center.unit_or_zero() * (to_center.norm() - _orbit_radius);
	const Vector3f target(closest(0), closest(1), _center(2));
	const Vector3f waypoints[3] {target, target, target};

	PositionSmoothingSetpoints out{};
	_position_smoothing._generateSetpoints(_position, waypoints, true, Vector3f(0.f, 0.f, 0.f), _deltatime, false, out);

	_jerk_setpoint = out.jerk;
	_acceleration_setpoint = out.acceleration;
	_velocity_setpoint = out.velocity;
	_position_setpoint = out.position;
	_yaw_setpoint = atan2f(to_center(1), to_center(0));
}

void FlightTaskOrbit::_generate_circle_setpoints()
{
	// Worked example: 22 m north of the centre with a 20 m radius and v = 3, the tangent gives 3
	// m/s east and the radial term 2 m/s south, back towards the circle.
	const Vector3f p = _position - _center;
	const Vector2f p_xy(p(0), p(1));
	const float v = _slew_rate_velocity.update(_orbit_velocity, _deltatime);

	// tangential motion with a unit-gain radial correction and the centripetal feed-forward
	const Vector2f velocity = Vector2f(-p(1), p(0)).unit_or_zero() * v + p_xy.unit_or_zero() * (_orbit_radius - p_xy.norm());
	const Vector3f centripetal = -p.unit_or_zero() * (v * v / _orbit_radius);

	_velocity_setpoint(0) = velocity(0);
	_velocity_setpoint(1) = velocity(1);
	// Without a horizontal position setpoint, the velocity and its radial correction alone keep
	// the vehicle on the circle.
	_position_setpoint(0) = NAN;
	_position_setpoint(1) = NAN;
	_acceleration_setpoint(0) = centripetal(0);
	_acceleration_setpoint(1) = centripetal(1);
}

void FlightTaskOrbit::_generate_circle_yaw_setpoints()
{
	const Vector3f p = _position - _center;

	switch (_yaw_behaviour) {
	case orbit_status_s::ORBIT_YAW_BEHAVIOUR_HOLD_INITIAL_HEADING:
		_yaw_setpoint = _initial_heading;
		_yawspeed_setpoint = NAN;
		break;

	case orbit_status_s::ORBIT_YAW_BEHAVIOUR_UNCONTROLLED:
		_yaw_setpoint = NAN;
		_yawspeed_setpoint = 0.f;
		break;

	case orbit_status_s::ORBIT_YAW_BEHAVIOUR_RC_CONTROLLED:
		// as the yaw stick set it
		break;

	case orbit_status_s::ORBIT_YAW_BEHAVIOUR_HOLD_FRONT_TANGENT_TO_CIRCLE:
		// North of the centre, p = (20, 0) gives a heading of east when clockwise and west when
		// counterclockwise.
		_yaw_setpoint = _started_clockwise ? atan2f(p(0), -p(1)) : atan2f(-p(0), p(1));
		// The heading turns once per lap: 3 m/s on a 20 m radius gives 0.15 rad/s, with the sign
		// of the direction.
		_yawspeed_setpoint = _orbit_velocity / _orbit_radius;
		break;

	// Facing the centre is also the fallback for a behaviour value without a case of its own.
	default:
		_yaw_setpoint = atan2f(-p(1), -p(0));
		_yawspeed_setpoint = _orbit_velocity / _orbit_radius;
		break;
	}
}

void FlightTaskOrbit::sendTelemetry()
{
	if (!_geo_projection.isInitialized()) {
		return;
	}

	orbit_status_s status{};
	status.timestamp = hrt_absolute_time();
	_geo_projection.reproject(_center(0), _center(1), status.x, status.y);
	// The direction is reported in the sign of the radius, as in the command.
	status.radius = _orbit_radius * (_orbit_velocity >= 0.f ? 1.f : -1.f);
	status.z = _global_local_alt0 - (isfinite(_position_setpoint(2)) ? _position_setpoint(2) : _position(2));
	status.frame = orbit_status_s::FRAME_GLOBAL;
	status.yaw_behaviour = uint8_t(_yaw_behaviour);
	_orbit_status_pub.publish(status);
}
