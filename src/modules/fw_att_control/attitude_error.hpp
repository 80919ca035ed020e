#pragma once
// The attitude error a fixed wing steers on: the rotation from the attitude to the setpoint after
// the setpoint's heading has been turned onto the vehicle's, so that no heading error remains.

#include <matrix/math.hpp>

// 2 (x, y, z) of the canonical error quaternion, in the body frame; its z is 0 by construction.
// q, q_sp: unit quaternions (w, x, y, z), body to NED.
matrix::Vector3f computeAttitudeError(const matrix::Quatf &q, const matrix::Quatf &q_sp);
