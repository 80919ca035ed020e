/*
 * Passes the altitude task's vertical velocity demand through a jerk-limited smoother and writes
 * back the smoothed jerk, acceleration and velocity. The smoother keeps its state between cycles:
 * activate seeds it, _updateSetpoints advances it, and the two estimator reset handlers shift it
 * so that a jump in the estimate is not flown as a motion.
 */
#include "FlightTaskManualAltitudeSmoothVel.hpp"

bool FlightTaskManualAltitudeSmoothVel::activate(const trajectory_setpoint_s &last_setpoint)
{
	const bool ret = FlightTaskManualAltitude::activate(last_setpoint);

	// continue from the previous task's vertical setpoint: no step on a switch
	const float accel = isfinite(last_setpoint.acceleration[2]) ? last_setpoint.acceleration[2] : 0.f;
	const float vel = isfinite(last_setpoint.velocity[2]) ? last_setpoint.velocity[2] : _velocity(2);
	const float pos = isfinite(last_setpoint.position[2]) ? last_setpoint.position[2] : _position(2);
	_smoothing.reset(accel, vel, pos);
	_smoothing.setCurrentPositionEstimate(_position(2));
	return ret;
}

void FlightTaskManualAltitudeSmoothVel::_updateSetpoints()
{
	_smoothing.setMaxJerk(_param_mpc_jerk_max.get());
	_smoothing.setMaxAccelUp(_param_mpc_acc_up_max.get());
	_smoothing.setMaxAccelDown(_param_mpc_acc_down_max.get());
	_smoothing.setMaxVelUp(_constraints.speed_up);
	_smoothing.setMaxVelDown(_constraints.speed_down);

	_smoothing.setVelSpFeedback(_velocity_setpoint_feedback(2));
	_smoothing.setCurrentPositionEstimate(_position(2));

	// The parent writes the raw demand to _velocity_setpoint(2). It must run before the smoother
	// reads that value, and the smoothed velocity then replaces it.
	FlightTaskManualAltitude::_updateSetpoints();

	_smoothing.update(_deltatime, _velocity_setpoint(2));

	_jerk_setpoint(2) = _smoothing.getCurrentJerk();
	_acceleration_setpoint(2) = _smoothing.getCurrentAcceleration();
	_velocity_setpoint(2) = _smoothing.getCurrentVelocity();

	if (_z_setpoint_from_terrain) {
		_smoothing.movePosition(_position_setpoint(2));

	} else {
		// In the first cycle after a terrain-based height ends, the smoother is moved to the
		// estimated height before its locked position is used.
		if (_z_setpoint_from_terrain_prev) {
			_smoothing.movePosition(_position(2));
		}

		_position_setpoint(2) = _smoothing.getLockedPosition();
	}

	_z_setpoint_from_terrain_prev = _z_setpoint_from_terrain;
}

void FlightTaskManualAltitudeSmoothVel::_ekfResetHandlerPositionZ(float delta_z)
{
	(void)delta_z;
	_smoothing.movePosition(_position(2));
}

void FlightTaskManualAltitudeSmoothVel::_ekfResetHandlerVelocityZ(float delta_vz)
{
	(void)delta_vz;
	_smoothing.moveVelocity(_velocity(2));
}
