/*
 * Flies the vehicle at a set distance, height and angle around a moving target, with the yaw and
 * the gimbal pointed at it. Each update() with a valid target filters its state, lets the sticks
 * shift the three follow quantities, derives the target's course and moves an orbit angle along a
 * jerk-limited trajectory, from which the setpoints follow. That order matters, since the orbit
 * angle depends on the adjusted distance and the fresh course. The orbit angle is seen from the
 * target, from north towards east, and z points down. Without a valid target the vehicle hovers.
 */
#include "FlightTaskAutoFollowTarget.hpp"

#include <lib/motion_planning/TrajectoryConstraints.hpp>
#include <mathlib/math/Functions.hpp>
#include <mathlib/math/Limits.hpp>

using matrix::Vector2f;
using matrix::Vector3f;

namespace
{
constexpr float kNaturalFrequency = 1.f;      // rad/s, of the target filter
constexpr float kDampingRatio = .7071068f;
// In microseconds: more than 1.5 s between two estimates restarts the filter.
constexpr hrt_abstime kFilterSampleGapMax = 1500000;
constexpr float kFilterTimeStepMax = 1.5707812f;
constexpr float kMinimumTargetSpeed = 1.f;    // m/s for a course
constexpr float kHeightWindow = .75f;         // m around the follow height where the throttle changes it
constexpr float kDistanceWindow = 1.f;        // m around the follow distance where the pitch stick changes it
constexpr float kAngleWindow = .75f;          // rad around the orbit angle where the roll stick changes it
constexpr float kClimbFirstHeight = 3.f;      // m from the follow height beyond which the vehicle climbs first
} // namespace

FlightTaskAutoFollowTarget::FlightTaskAutoFollowTarget()
{
	_target_position_velocity_filter.setDiscretizationMethod(
		math::SecondOrderReferenceModel<Vector3f>::DiscretizationMethod::kBilinear);
	_target_estimator.Start();
}

FlightTaskAutoFollowTarget::~FlightTaskAutoFollowTarget()
{
	releaseGimbalControl();
	_target_estimator.Stop();
}

void FlightTaskAutoFollowTarget::updateParams()
{
	// The old values have to be read before the base call replaces them. Only a real change resets
	// a quantity, so an unrelated parameter update keeps the pilot's adjustment.
	const float distance = _param_flw_tgt_dst.get();
	const float height = _param_flw_tgt_ht.get();
	const float angle = _param_flw_tgt_fa.get();
	FlightTask::updateParams();

	// a new parameter value discards the sticks' adjustment of that quantity
	if (fabsf(_param_flw_tgt_dst.get() - distance) > 1e-4f) {
		_follow_distance = _param_flw_tgt_dst.get();
	}

	if (fabsf(_param_flw_tgt_ht.get() - height) > 1e-4f) {
		_follow_height = _param_flw_tgt_ht.get();
	}

	if (fabsf(_param_flw_tgt_fa.get() - angle) > 1e-4f) {
		_follow_angle_rad = matrix::wrap_pi(math::radians(_param_flw_tgt_fa.get()));
	}
}

bool FlightTaskAutoFollowTarget::activate(const trajectory_setpoint_s &last_setpoint)
{
	const bool ret = FlightTask::activate(last_setpoint);
	_position_setpoint = _position;
	// The NAN state marks the filter as empty, so the first estimate resets it onto the target
	// instead of letting it travel there from some other point.
	_target_position_velocity_filter.reset(Vector3f(NAN, NAN, NAN), Vector3f(0.f, 0.f, 0.f));
	_target_position_velocity_filter.setParameters(kNaturalFrequency, kDampingRatio);
	_yawspeed_setpoint = NAN;
	_yaw_setpoint = isfinite(last_setpoint.yaw) ? last_setpoint.yaw : _yaw;
	_follow_angle_rad = matrix::wrap_pi(math::radians(_param_flw_tgt_fa.get()));
	_follow_distance = _param_flw_tgt_dst.get();
	_follow_height = _param_flw_tgt_ht.get();
	// Generator and setpoint must start at the same angle, because the setpoint is overwritten
	// with the generator's position in each cycle.
	_orbit_angle_traj_generator.reset(0.f, 0.f, 0.f);
	_orbit_angle_setpoint_rad = 0.f;

	const home_position_s &home = _sub_home_position.get();

	// The default altitude mode counts from the home height, but activation fails without it in
	// the other modes too.
	if (!home.valid_alt) {
		return false;
	}

	_home_position_z = home.z;
	return ret;
}

Vector3f FlightTaskAutoFollowTarget::calculateDesiredDronePosition(const Vector3f &target_position, float orbit_angle) const
{
	// The z level from which the follow height is counted. In terrain mode a vehicle at z = -10
	// with 10 m to the ground gives 0, and a follow height of 8 then gives z = -8.
	float base = _home_position_z;

	switch (_param_flw_tgt_alt_m.get()) {
	case kFollowAltitudeModeTerrain: base = _position(2) + _dist_to_ground; break;

	case kFollowAltitudeModeTrackTarget: base = target_position(2); break;

	default: break;
	}

	return Vector3f(target_position(0) + cosf(orbit_angle) * _follow_distance,
			target_position(1) + sinf(orbit_angle) * _follow_distance, base - _follow_height);
}

void FlightTaskAutoFollowTarget::updateTargetPositionVelocityFilter(const follow_target_estimator_s &estimate)
{
	const Vector3f position(estimate.pos_est);
	const Vector3f velocity(estimate.vel_est);
	const bool filter_finite = _target_position_velocity_filter.getState().isAllFinite()
				   && _target_position_velocity_filter.getRate().isAllFinite();
	// An estimate used again between publications has an unchanged timestamp and counts as recent.
	// Adding the gap, not subtracting timestamps, avoids an unsigned wrap below zero.
	const bool recent = estimate.timestamp <= _last_valid_target_estimator_timestamp + kFilterSampleGapMax;

	if (filter_finite && recent && _deltatime >= 0.f && _deltatime <= kFilterTimeStepMax) {
		_target_position_velocity_filter.update(_deltatime, position, velocity);

	} else {
		_target_position_velocity_filter.reset(position, velocity);
	}

	_last_valid_target_estimator_timestamp = estimate.timestamp;
}

// Both speeds have to reach 1 m/s. The filtered one lags, so alone it would keep changing the
// course after the target has stopped.
void FlightTaskAutoFollowTarget::updateTargetOrientation(const Vector2f &raw_target_velocity)
{
	const Vector3f &velocity = _target_position_velocity_filter.getRate();
	const Vector2f velocity_xy(velocity(0), velocity(1));

	// a target standing still keeps its last course
	if (velocity_xy.norm() >= kMinimumTargetSpeed && raw_target_velocity.norm() >= kMinimumTargetSpeed) {
		_target_course_rad = atan2f(velocity_xy(1), velocity_xy(0));
	}
}

float FlightTaskAutoFollowTarget::updateOrbitAngleTrajectory()
{
	// Wrapping picks the shorter way round: from 3.0 rad to a goal of -3.0 rad the error is 0.283,
	// not -6.0.
	const float error = matrix::wrap_pi(_target_course_rad + _follow_angle_rad - _orbit_angle_setpoint_rad);

	// metres along the circle per radius
	const float jerk = 4.f / _follow_distance;
	// At a distance of 8 m this gives 0.25 rad/s^2.
	const float acceleration = 2.f / _follow_distance;
	_orbit_angle_traj_generator.setMaxJerk(jerk);
	_orbit_angle_traj_generator.setMaxAccel(acceleration);
	_orbit_angle_traj_generator.setMaxVel(_param_flw_tgt_max_vel.get() / _follow_distance);

	// The fastest rate from which the limits still allow a stop at the goal, signed towards it.
	const float rate = math::sign(error) * math::trajectory::computeMaxSpeedFromDistance(jerk, acceleration, fabsf(error), 0.f);
	_orbit_angle_traj_generator.updateDurations(rate);
	_orbit_angle_traj_generator.updateTraj(_deltatime);

	// Computed before the setpoint advances, as error is relative to the old one.
	const float goal = _orbit_angle_setpoint_rad + error;
	_orbit_angle_setpoint_rad = _orbit_angle_traj_generator.getCurrentPosition();
	return goal;
}

// Each quantity changes only while the vehicle is near its setpoint, so a held stick cannot run
// the setpoint far ahead of the vehicle. Scaling by _deltatime makes the sticks command rates:
// full throttle adds 1.5 m/s, or 0.03 m in a cycle of 0.02 s.
void FlightTaskAutoFollowTarget::adjustByStick(const Vector2f &drone_to_target, float measured_orbit_angle)
{
	if (!_sticks.checkAndUpdateStickInputs()) {
		return;
	}

	if (fabsf(_position_setpoint(2) - _position(2)) < kHeightWindow) {
		_follow_height = math::constrain(_follow_height + _sticks.getThrottleZeroCenteredExpo(.6f) * 1.5f * _deltatime,
						 kMinimumFollowHeight, kMaximumFollowHeight);
	}

	if (fabsf(drone_to_target.norm() - _follow_distance) < kDistanceWindow) {
		_follow_distance = math::constrain(_follow_distance + _sticks.getPitchExpo() * 2.f * _deltatime,
						   kMinimumFollowDistance, kMaximumFollowDistance);
	}

	if (fabsf(matrix::wrap_pi(measured_orbit_angle - _orbit_angle_setpoint_rad)) < kAngleWindow) {
		// A speed of 5 m/s at 8 m gives 0.625 rad/s. The cap of 1.5 rad/s takes over at short
		// distances, here below 3.33 m.
		const float rate = fminf(_param_flw_tgt_max_vel.get() / _follow_distance, 1.5f);
		_follow_angle_rad = matrix::wrap_pi(_follow_angle_rad + rate * _sticks.getRollExpo() * _deltatime);
	}
}

// Follows the same altitude modes as calculateDesiredDronePosition(), so the gimbal angle fits the
// height being flown. With home at z = 0, a vehicle at z = -12 is 12 m above it.
float FlightTaskAutoFollowTarget::heightAboveTarget(const Vector3f &target_position) const
{
	switch (_param_flw_tgt_alt_m.get()) {
	case kFollowAltitudeModeTerrain: return _dist_to_ground;

	case kFollowAltitudeModeTrackTarget: return target_position(2) - _position(2);

	default: return _home_position_z - _position(2);
	}
}

void FlightTaskAutoFollowTarget::publishGimbalPitch(float pitch)
{
	gimbal_manager_set_attitude_s attitude{};
	attitude.timestamp = hrt_absolute_time();
	// Callers pass a downward angle as positive, while a negative Euler pitch points down.
	const matrix::Quatf q(matrix::Eulerf(0.f, -pitch, 0.f));
	q.copyTo(attitude.q);
	_gimbal_manager_set_attitude_pub.publish(attitude);
}

bool FlightTaskAutoFollowTarget::update()
{
	follow_target_estimator_s estimate;

	// Between publications the last estimate stays in use, until one arrives that is marked
	// invalid.
	if (_follow_target_estimator_sub.update(&estimate)) {
		_follow_target_estimator = estimate;
	}

	float gimbal_pitch = NAN;
	bool emergency_ascent = false;
	float goal_angle = NAN;

	if (_follow_target_estimator.timestamp == 0 || !_follow_target_estimator.valid) {
		// no target: hover
		_position_setpoint.setNaN();
		_velocity_setpoint.setZero();
		_acceleration_setpoint.setNaN();

	} else {
		updateTargetPositionVelocityFilter(_follow_target_estimator);
		const Vector3f target_position = _target_position_velocity_filter.getState();
		const Vector3f target_velocity = _target_position_velocity_filter.getRate();
		const Vector2f drone_to_target(target_position(0) - _position(0), target_position(1) - _position(1));
		const float bearing = atan2f(drone_to_target(1), drone_to_target(0));
		// The bearing runs from the vehicle to the target; the orbit angle is seen from the
		// target, half a turn away.
		const float measured_orbit_angle = matrix::wrap_pi(bearing + matrix::pi<float>);

		adjustByStick(drone_to_target, measured_orbit_angle);
		updateTargetOrientation(Vector2f(_follow_target_estimator.vel_est[0], _follow_target_estimator.vel_est[1]));
		goal_angle = updateOrbitAngleTrajectory();

		const float theta = _orbit_angle_setpoint_rad;
		const Vector3f desired = calculateDesiredDronePosition(target_position, theta);
		const float angular_rate = _orbit_angle_traj_generator.getCurrentVelocity();
		const float angular_acceleration = _orbit_angle_traj_generator.getCurrentAcceleration();
		const Vector2f tangent(-sinf(theta), cosf(theta));
		const Vector2f tangential_velocity = tangent * (angular_rate * _follow_distance);
		// Circular motion: v^2 / r towards the target plus r times the angular acceleration along
		// the tangent. At 8 m and 0.5 rad/s the tangential speed is 4 m/s and the inward part 2
		// m/s^2.
		const Vector2f acceleration = Vector2f(-cosf(theta), -sinf(theta))
					      * (tangential_velocity.norm_squared() / _follow_distance)
					      + tangent * (_follow_distance * angular_acceleration);

		if (!desired.isAllFinite()) {
			_position_setpoint = _position;
			_velocity_setpoint.setZero();
			_acceleration_setpoint.setNaN();

		} else if (fabsf(desired(2) - _position(2)) < kClimbFirstHeight) {
			_position_setpoint = desired;
			_velocity_setpoint = Vector3f(target_velocity(0) + tangential_velocity(0),
						      target_velocity(1) + tangential_velocity(1), NAN);
			_acceleration_setpoint = Vector3f(acceleration(0), acceleration(1), NAN);

		} else {
			// far from the follow height: climb or descend first
			_position_setpoint = Vector3f(_position(0), _position(1), desired(2));
			_velocity_setpoint.setNaN();
			_acceleration_setpoint.setNaN();
		}

		// Within 1 m, small position errors swing the bearing widely, so the last yaw setpoint is
		// kept.
		if (drone_to_target.norm_squared() > 1.f) {
			_yaw_setpoint = bearing;
		}

		const float height = heightAboveTarget(target_position);
		const float distance = drone_to_target.norm();
		// A height and a distance of 8 m each give 45 degrees downward. A missing height, as
		// without a ground distance in terrain mode, levels the gimbal.
		gimbal_pitch = isfinite(height) && isfinite(distance) ? atan2f(height, distance) : 0.f;
		publishGimbalPitch(gimbal_pitch);

		// Has to come after the follow setpoints, which it overrides whichever branch chose them.
		if (isfinite(_dist_to_ground) && _dist_to_ground < kEmergencyAscentHeight) {
			_position_setpoint = Vector3f(NAN, NAN, _position(2));
			_velocity_setpoint = Vector3f(0.f, 0.f, -kEmergencyAscentSpeed);
			emergency_ascent = true;
		}
	}

	follow_target_status_s status{};
	status.timestamp = hrt_absolute_time();
	status.tracked_target_course = _target_course_rad;
	status.follow_angle = _follow_angle_rad;
	status.orbit_angle_setpoint = _orbit_angle_setpoint_rad;
	status.angular_rate_setpoint = _orbit_angle_traj_generator.getCurrentVelocity();
	// Uses the goal angle, not the smoothed one, so the status shows where the orbit is heading.
	// Without a target the angle is NAN and so are x and y.
	calculateDesiredDronePosition(_target_position_velocity_filter.getState(), goal_angle).copyTo(status.desired_position_raw);
	status.gimbal_pitch = gimbal_pitch;
	status.in_emergency_ascent = emergency_ascent;
	_follow_target_status_pub.publish(status);

	_constraints.want_takeoff = _checkTakeoff();
	return true;
}

void FlightTaskAutoFollowTarget::releaseGimbalControl()
{
	vehicle_command_s command{};
	command.timestamp = hrt_absolute_time();
	command.command = vehicle_command_s::VEHICLE_CMD_DO_GIMBAL_MANAGER_CONFIGURE;
	command.param1 = -3.f;   // release primary control if it is ours
	command.param2 = -3.f;
	command.param3 = -1.f;   // secondary control unchanged
	command.param4 = -1.f;
	// The vehicle addresses the command to its own system and component.
	command.source_system = uint8_t(_param_mav_sys_id.get());
	command.target_system = uint8_t(_param_mav_sys_id.get());
	command.source_component = uint16_t(_param_mav_comp_id.get());
	command.target_component = uint8_t(_param_mav_comp_id.get());
	command.confirmation = 0;
	command.from_external = false;
	_vehicle_command_pub.publish(command);
}
