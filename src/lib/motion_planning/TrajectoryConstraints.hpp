#pragma once
// Speed limits from braking distances and waypoint geometry.

#include <matrix/math.hpp>

namespace math
{
namespace trajectory
{

struct VehicleDynamicLimits {
	float z_accept_rad;
	float xy_accept_rad;
	float max_acc_xy;
	float max_jerk;
	float max_speed_xy;
	float max_acc_xy_radius_scale;
};

// Largest speed from which jerk- and acceleration-limited braking reaches final_speed within the distance.
float computeMaxSpeedFromDistance(float jerk, float accel, float braking_distance, float final_speed);

// Horizontal speed at start that still allows the turn at target (or a stop there).
float computeStartXYSpeedFromWaypoints(const matrix::Vector3f &start, const matrix::Vector3f &target,
				       const matrix::Vector3f &next, float exit_speed, const VehicleDynamicLimits &limits);

void clampToXYNorm(matrix::Vector3f &target, float max_xy_norm, float accuracy);
void clampToZNorm(matrix::Vector3f &target, float max_z_norm, float accuracy);

} // namespace trajectory
} // namespace math
