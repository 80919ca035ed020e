#pragma once
// Geometry of the position controller: thrust to attitude, tilt limit, prioritised 2-D limit, NaN-aware sums.

#include <matrix/math.hpp>
#include <vidi/topics/vehicle_attitude_setpoint.h>

namespace ControlMath
{

// Attitude setpoint with the body z axis against the thrust vector and the given heading; thrust_body z = -|thr_sp|.
void thrustToAttitude(const matrix::Vector3f &thr_sp, float yaw_sp, vehicle_attitude_setpoint_s &att_sp);

// q_d for the body z direction and heading (nose kept forward when inverted).
void bodyzToAttitude(matrix::Vector3f body_z, float yaw_sp, vehicle_attitude_setpoint_s &att_sp);

// Tilts body_unit toward world_unit so that their angle is at most max_angle.
void limitTilt(matrix::Vector3f &body_unit, const matrix::Vector3f &world_unit, float max_angle);

// a + b limited to length max, giving a priority.
matrix::Vector2f constrainXY(const matrix::Vector2f &a, const matrix::Vector2f &b, float max);

// Non-finite setpoint: takes the addition; both finite: adds; finite setpoint, non-finite addition: unchanged.
void addIfNotNan(float &setpoint, float addition);
void addIfNotNanVector3f(matrix::Vector3f &setpoint, const matrix::Vector3f &addition);
void setZeroIfNanVector3f(matrix::Vector3f &vector);

} // namespace ControlMath
