/*
 * Provides the common cycle for flight tasks: activation clears setpoints and notes the
 * estimator's reset counters, updateInitialize refreshes the vehicle state, and update passes
 * estimator resets to handlers. Derived tasks call the base activate and update before writing
 * their own setpoints. NaN marks both a state that is not known and a setpoint that is not given,
 * so readers test for finiteness.
 */
#include "FlightTask.hpp"

using matrix::Vector2f;

const trajectory_setpoint_s FlightTask::empty_trajectory_setpoint = {
	0, {NAN, NAN, NAN}, {NAN, NAN, NAN}, {NAN, NAN, NAN}, {NAN, NAN, NAN}, NAN, NAN
};

const vehicle_constraints_s FlightTask::empty_constraints = [] {
	vehicle_constraints_s c{};
	c.speed_up = NAN;
	c.speed_down = NAN;
	c.want_takeoff = false;
	return c;
}();

namespace
{
// Microseconds, so 0.5 s; it limits the age of messages and the time step alike.
constexpr hrt_abstime kStateTimeout = 500000;
} // namespace

FlightTask::FlightTask() :
	ModuleParams(nullptr)
{
	_resetSetpoints();
}

FlightTask::~FlightTask()
{
	_sub_vehicle_local_position.unsubscribe();
	_sub_home_position.unsubscribe();
	_vehicle_local_position_setpoint_sub.unsubscribe();
}

bool FlightTask::activate(const trajectory_setpoint_s &last_setpoint)
{
	(void)last_setpoint;
	_resetSetpoints();
	_setDefaultConstraints();
	// Takes the present counters as the starting point, so resets from before activation are not
	// applied to the fresh setpoints.
	initEkfResetCounters();
	_gear = landing_gear_s{};
	_time_stamp_activate = hrt_absolute_time();
	return true;
}

// The vertical velocity setpoint is copied out first because activate wipes it. activate is
// virtual, so the derived task starts again too and receives this value.
void FlightTask::reActivate()
{
	trajectory_setpoint_s setpoint_preserve_vertical = empty_trajectory_setpoint;
	setpoint_preserve_vertical.velocity[2] = _velocity_setpoint(2);
	activate(setpoint_preserve_vertical);
}

void FlightTask::initEkfResetCounters()
{
	const vehicle_local_position_s &lpos = _sub_vehicle_local_position.get();
	_reset_counters.xy = lpos.xy_reset_counter;
	_reset_counters.vxy = lpos.vxy_reset_counter;
	_reset_counters.z = lpos.z_reset_counter;
	_reset_counters.vz = lpos.vz_reset_counter;
	_reset_counters.heading = lpos.heading_reset_counter;
	_reset_counters.hagl = lpos.dist_bottom_reset_counter;
}

// Time is set first, as the age checks below compare with it. The distance to ground comes last,
// as it needs the position and bottom distance just read.
bool FlightTask::updateInitialize()
{
	const hrt_abstime now = hrt_absolute_time();
	const hrt_abstime elapsed = now - _time_stamp_last;
	// A long pause must not become one big step: 20 ms gives 0.02, but a 3 s gap gives 0.5.
	_deltatime = elapsed > kStateTimeout ? 0.5f : float(elapsed) * 1e-6f;
	_time_stamp_current = now;
	_time_stamp_last = now;

	_sub_vehicle_local_position.update();
	_sub_home_position.update();

	_evaluateVehicleLocalPosition();
	_evaluateVehicleLocalPositionSetpoint();
	_evaluateDistanceToGround();
	return true;
}

bool FlightTask::update()
{
	_checkEkfResetCounters();
	return true;
}

// A changed counter means the estimator has jumped, and the handler gets the size of the jump to
// shift what it holds. Each counter is stored after its handler, so a jump is handled once.
// Testing for inequality also catches a counter that wraps to a smaller value.
void FlightTask::_checkEkfResetCounters()
{
	const vehicle_local_position_s &lpos = _sub_vehicle_local_position.get();

	if (lpos.xy_reset_counter != _reset_counters.xy) {
		_ekfResetHandlerPositionXY(Vector2f(lpos.delta_xy));
		_reset_counters.xy = lpos.xy_reset_counter;
	}

	if (lpos.vxy_reset_counter != _reset_counters.vxy) {
		_ekfResetHandlerVelocityXY(Vector2f(lpos.delta_vxy));
		_reset_counters.vxy = lpos.vxy_reset_counter;
	}

	if (lpos.z_reset_counter != _reset_counters.z) {
		_ekfResetHandlerPositionZ(lpos.delta_z);
		_reset_counters.z = lpos.z_reset_counter;
	}

	if (lpos.dist_bottom_reset_counter != _reset_counters.hagl) {
		_ekfResetHandlerHagl(lpos.delta_dist_bottom);
		_reset_counters.hagl = lpos.dist_bottom_reset_counter;
		_dist_to_bottom = NAN;
	}

	if (lpos.vz_reset_counter != _reset_counters.vz) {
		_ekfResetHandlerVelocityZ(lpos.delta_vz);
		_reset_counters.vz = lpos.vz_reset_counter;
	}

	if (lpos.heading_reset_counter != _reset_counters.heading) {
		_ekfResetHandlerHeading(lpos.delta_heading);
		_reset_counters.heading = lpos.heading_reset_counter;
	}
}

// Copies the setpoints as they stand, so axes the task has not set go out as NaN.
trajectory_setpoint_s FlightTask::getTrajectorySetpoint()
{
	trajectory_setpoint_s setpoint{};
	setpoint.timestamp = hrt_absolute_time();
	_position_setpoint.copyTo(setpoint.position);
	_velocity_setpoint.copyTo(setpoint.velocity);
	_acceleration_setpoint.copyTo(setpoint.acceleration);
	_jerk_setpoint.copyTo(setpoint.jerk);
	setpoint.yaw = _yaw_setpoint;
	setpoint.yawspeed = _yawspeed_setpoint;
	return setpoint;
}

void FlightTask::_resetSetpoints()
{
	_position_setpoint.setNaN();
	_velocity_setpoint.setNaN();
	_acceleration_setpoint.setNaN();
	_jerk_setpoint.setNaN();
	_yaw_setpoint = NAN;
	_yawspeed_setpoint = NAN;
}

void FlightTask::_evaluateVehicleLocalPosition()
{
	// Cleared first, so an old message or an invalid flag leaves NaN rather than the last cycle's
	// value.
	_position.setNaN();
	_velocity.setNaN();
	_yaw = NAN;
	_dist_to_bottom = NAN;

	const vehicle_local_position_s &lpos = _sub_vehicle_local_position.get();

	// A timestamp of 0 means nothing was received. Adding the timeout instead of subtracting the
	// timestamps avoids an unsigned wrap when the message is newer than this cycle's time.
	if (lpos.timestamp == 0 || lpos.timestamp + kStateTimeout <= _time_stamp_current) {
		return;
	}

	_yaw = lpos.heading;
	_unaided_yaw = lpos.unaided_heading;
	_is_yaw_good_for_control = lpos.heading_good_for_control;

	if (lpos.xy_valid) {
		_position(0) = lpos.x;
		_position(1) = lpos.y;
	}

	if (lpos.z_valid) {
		_position(2) = lpos.z;
	}

	if (lpos.v_xy_valid) {
		_velocity(0) = lpos.vx;
		_velocity(1) = lpos.vy;
		_acceleration(0) = lpos.ax;
		_acceleration(1) = lpos.ay;
	}

	if (lpos.v_z_valid) {
		_velocity(2) = lpos.vz;
		_acceleration(2) = lpos.az;
	}

	if (lpos.dist_bottom_valid && isfinite(lpos.dist_bottom)) {
		_dist_to_bottom = lpos.dist_bottom;
	}

	// The origin is set again only when its timestamp changes, and the reference altitude changes
	// with it, so the two always belong to the same reference.
	if (lpos.xy_global && lpos.z_global
	    && (!_geo_projection.isInitialized() || _geo_projection.getProjectionReferenceTimestamp() != lpos.ref_timestamp)) {
		_geo_projection.initReference(lpos.ref_lat, lpos.ref_lon, lpos.ref_timestamp);
		_global_local_alt0 = lpos.ref_alt;
	}
}

void FlightTask::_evaluateVehicleLocalPositionSetpoint()
{
	vehicle_local_position_setpoint_s setpoint{};

	// Reads the latest setpoint even when it is not new, and accepts it only while it is younger
	// than 0.5 s.
	if (_vehicle_local_position_setpoint_sub.copy(&setpoint) && setpoint.timestamp + kStateTimeout > _time_stamp_current) {
		_velocity_setpoint_feedback = matrix::Vector3f(setpoint.vx, setpoint.vy, setpoint.vz);
		_acceleration_setpoint_feedback = matrix::Vector3f(setpoint.acceleration);

	} else {
		_velocity_setpoint_feedback.setNaN();
		_acceleration_setpoint_feedback.setNaN();
	}
}

// Prefers the measured distance, then the height above home, then the height above the local
// origin. z points down, so home at -2 and the vehicle at -12 give 10 m. Without a measured
// distance, an unknown vertical position makes the result NaN.
void FlightTask::_evaluateDistanceToGround()
{
	if (isfinite(_dist_to_bottom)) {
		_dist_to_ground = _dist_to_bottom;

	} else if (_sub_home_position.get().valid_alt) {
		_dist_to_ground = _sub_home_position.get().z - _position(2);

	} else {
		_dist_to_ground = -_position(2);
	}
}

void FlightTask::_setDefaultConstraints()
{
	_constraints.speed_up = _param_mpc_z_vel_max_up.get();
	_constraints.speed_down = _param_mpc_z_vel_max_dn.get();
	_constraints.want_takeoff = false;
}

// Takes a setpoint clearly above the vehicle, or a climb faster than 0.3 m/s, as the wish to take
// off; up is negative. With no minimum height given, a vehicle at z = 0 needs a position setpoint
// below -0.2, so -0.25 counts and -0.15 does not.
bool FlightTask::_checkTakeoff()
{
	const float hagl_min = _sub_vehicle_local_position.get().hagl_min;
	// The extra 0.05 m puts the threshold above the minimum height: 0.3 m gives 0.35 m.
	const float min_altitude = isfinite(hagl_min) ? hagl_min + 0.05f : 0.2f;
	const bool position_takeoff = isfinite(_position_setpoint(2)) && _position_setpoint(2) < _position(2) - min_altitude;
	const bool velocity_takeoff = isfinite(_velocity_setpoint(2)) && _velocity_setpoint(2) < -0.3f;
	return position_takeoff || velocity_takeoff;
}
