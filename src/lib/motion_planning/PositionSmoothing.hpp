/*
 * Holds one velocity trajectory per axis and the tuning values that shape the setpoint fed to
 * them. A caller sets the limits, calls reset with the starting state, and then calls
 * generateSetpoints once per cycle with the measured position and the elapsed time. The getters
 * report the plan's own state, which is also the reference for the next cycle's geometry.
 */
#pragma once
// Jerk-limited position, velocity, acceleration and jerk setpoints along waypoints (previous, target, next).

#include "VelocitySmoothing.hpp"

#include <matrix/math.hpp>

// Filled once per cycle. When the velocity setpoint is not finite, only unsmoothed_velocity is
// written, so the caller must start from initialised values.
struct PositionSmoothingSetpoints {
	matrix::Vector3f jerk;
	matrix::Vector3f acceleration;
	matrix::Vector3f velocity;
	matrix::Vector3f position;
	// The raw setpoint before the axis limits and jerk limiting, so it can jump between cycles and
	// may hold NaN.
	matrix::Vector3f unsmoothed_velocity;
};

class PositionSmoothing
{
public:
	PositionSmoothing() = default;

	// A NaN feed-forward component counts as absent. The fixed false selects steering along the
	// leg from waypoints[0] to waypoints[1] during turns; a single waypoint has no such leg.
	void generateSetpoints(const matrix::Vector3f &position, const matrix::Vector3f (&waypoints)[3],
			       const matrix::Vector3f &feedforward_velocity, float delta_time,
			       bool force_zero_velocity_setpoint, PositionSmoothingSetpoints &out)
	{
		_generateSetpoints(position, waypoints, false, feedforward_velocity, delta_time,
				   force_zero_velocity_setpoint, out);
	}

	// All three waypoints equal the target when is_single_waypoint is set.
	void _generateSetpoints(const matrix::Vector3f &position, const matrix::Vector3f (&waypoints)[3],
				bool is_single_waypoint, const matrix::Vector3f &feedforward_velocity, float delta_time,
				bool force_zero_velocity_setpoint, PositionSmoothingSetpoints &out);

	// Sets the state of the axes only; limits and tuning values stay as they are.
	void reset(const matrix::Vector3f &acceleration, const matrix::Vector3f &velocity,
		   const matrix::Vector3f &position);

	// Finite components overwrite the axis's current and initial state.
	void forceSetPosition(const matrix::Vector3f &position);
	void forceSetVelocity(const matrix::Vector3f &velocity);
	void forceSetAcceleration(const matrix::Vector3f &acceleration);

	// Both horizontal axes must share their limits, because _getMaxXYSpeed reads those of axis 0
	// for the pair.
	void setMaxJerkXY(float jerk) { _trajectory[0].setMaxJerk(jerk); _trajectory[1].setMaxJerk(jerk); }
	void setMaxJerkZ(float jerk) { _trajectory[2].setMaxJerk(jerk); }
	void setMaxJerk(float jerk) { setMaxJerkXY(jerk); setMaxJerkZ(jerk); }
	void setMaxAccelerationXY(float accel) { _trajectory[0].setMaxAccel(accel); _trajectory[1].setMaxAccel(accel); }
	void setMaxAccelerationZ(float accel) { _trajectory[2].setMaxAccel(accel); }
	void setMaxAcceleration(float accel) { setMaxAccelerationXY(accel); setMaxAccelerationZ(accel); }
	// Clamps x and y separately. The cruise speed instead limits the length of the horizontal
	// setpoint before the feed-forward is added, so these per-axis bounds are what limits the sum.
	void setMaxVelocityXY(float vel) { _trajectory[0].setMaxVel(vel); _trajectory[1].setMaxVel(vel); }
	void setMaxVelocityZ(float vel) { _trajectory[2].setMaxVel(vel); }
	void setMaxVelocity(float vel) { setMaxVelocityXY(vel); setMaxVelocityZ(vel); }
	// The horizontal lag at which the plan stops advancing; zero disables the waiting.
	void setMaxAllowedHorizontalError(float error) { _max_allowed_horizontal_error = error; }
	void setVerticalAcceptanceRadius(float radius) { _vertical_acceptance_radius = radius; }
	void setCruiseSpeed(float speed) { _cruise_speed = speed; }
	// Scales the horizontal acceleration allowed in corners: gain 0.5 with 3 m/s^2 and a 2 m
	// radius gives sqrt(0.5 * 3 * 2) = 1.73 m/s through a right angle.
	void setHorizontalTrajectoryGain(float gain) { _horizontal_trajectory_gain = gain; }
	// Widens corners and so raises the speed through them, but also sets how near the target turn
	// detection ends and, above 5 m, how far ahead the aim point lies.
	void setTargetAcceptanceRadius(float radius) { _target_acceptance_radius = radius; }

	float getMaxJerkZ() const { return _trajectory[2].getMaxJerk(); }
	float getMaxAccelerationZ() const { return _trajectory[2].getMaxAccel(); }

	matrix::Vector3f getCurrentPosition() const
	{
		return matrix::Vector3f(_trajectory[0].getCurrentPosition(), _trajectory[1].getCurrentPosition(),
					_trajectory[2].getCurrentPosition());
	}
	matrix::Vector3f getCurrentVelocity() const
	{
		return matrix::Vector3f(_trajectory[0].getCurrentVelocity(), _trajectory[1].getCurrentVelocity(),
					_trajectory[2].getCurrentVelocity());
	}
	matrix::Vector3f getCurrentAcceleration() const
	{
		return matrix::Vector3f(_trajectory[0].getCurrentAcceleration(), _trajectory[1].getCurrentAcceleration(),
					_trajectory[2].getCurrentAcceleration());
	}
	matrix::Vector2f getCurrentPositionXY() const
	{
		return matrix::Vector2f(_trajectory[0].getCurrentPosition(), _trajectory[1].getCurrentPosition());
	}
	matrix::Vector2f getCurrentVelocityXY() const
	{
		return matrix::Vector2f(_trajectory[0].getCurrentVelocity(), _trajectory[1].getCurrentVelocity());
	}
	float getCurrentPositionZ() const { return _trajectory[2].getCurrentPosition(); }
	float getCurrentVelocityZ() const { return _trajectory[2].getCurrentVelocity(); }

private:
	void _generateTrajectory(const matrix::Vector3f &position, const matrix::Vector3f &velocity_setpoint,
				 float delta_time, PositionSmoothingSetpoints &out);
	// Not const, unlike the helpers below: it stores _max_speed_previous whenever a horizontal
	// target is followed outside a turn.
	matrix::Vector3f _generateVelocitySetpoint(const matrix::Vector3f (&waypoints)[3], bool is_single_waypoint,
			const matrix::Vector3f &feedforward_velocity);
	bool _isTurning(const matrix::Vector3f &target) const;
	matrix::Vector3f _getCrossingPoint(const matrix::Vector3f (&waypoints)[3]) const;
	matrix::Vector3f _getL1Point(const matrix::Vector3f (&waypoints)[3]) const;
	float _getMaxXYSpeed(const matrix::Vector3f (&waypoints)[3]) const;
	float _getMaxZSpeed(const matrix::Vector3f (&waypoints)[3]) const;

	float _max_allowed_horizontal_error{0.f};
	float _vertical_acceptance_radius{0.f};
	float _cruise_speed{0.f};
	float _horizontal_trajectory_gain{0.f};
	float _target_acceptance_radius{0.f};
	// Order x, y, z. The three are advanced with the same time step and stretch, which keeps
	// synchronised plans in step.
	VelocitySmoothing _trajectory[3];
	// The horizontal speed limit from the last cycle that was not a turn, used as a ceiling while
	// turning.
	float _max_speed_previous{0.f};
};
