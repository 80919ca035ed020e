/*
 * Answers how fast the vehicle may go now and still meet a speed further along the path. A corner
 * angle gives the speed at the target, and the braking distance turns that into a speed at the
 * start. The clamp functions then shorten a velocity vector to such limits, normally keeping its
 * direction.
 */
#include "TrajectoryConstraints.hpp"

#include <mathlib/math/Limits.hpp>

#include <float.h>
#include <math.h>

namespace math
{
namespace trajectory
{

float computeMaxSpeedFromDistance(float jerk, float accel, float braking_distance, float final_speed)
{
	// zero limits cannot move the vehicle: only the final speed is allowed
	if (!(jerk > FLT_EPSILON) || !(accel > FLT_EPSILON)) {
		return final_speed;
	}

	// Solves v^2 + b * v = 2 * accel * distance + final_speed^2, where b * v reserves distance for
	// ramping the acceleration. Jerk 4, acceleration 3 and 10 m to a stop give b = 9 and v =
	// (sqrt(81 + 240) - 9) / 2 = 4.46.
	const float b = 4.f * accel * accel / jerk;
	const float c = -2.f * accel * braking_distance - final_speed * final_speed;
	const float max_speed = 0.5f * (sqrtf(b * b - 4.f * c) - b);
	return fmaxf(max_speed, final_speed);
}

float computeStartXYSpeedFromWaypoints(const matrix::Vector3f &start, const matrix::Vector3f &target,
				       const matrix::Vector3f &next, float exit_speed, const VehicleDynamicLimits &limits)
{
	const matrix::Vector2f target_xy(target(0), target(1));
	const matrix::Vector2f start_xy(start(0), start(1));
	const matrix::Vector2f next_xy(next(0), next(1));
	const float distance_target_next = (target_xy - next_xy).norm();

	float speed_at_target = 0.f;

	// A next point that coincides with the target or lies inside its acceptance radius gives no
	// usable turn, so the speed there stays zero.
	if (distance_target_next > 0.001f && !(distance_target_next < limits.xy_accept_rad)) {
		const matrix::Vector2f u_in = (target_xy - start_xy).unit_or_zero();
		const matrix::Vector2f u_out = (target_xy - next_xy).unit_or_zero();
		// Both unit vectors point at the target: straight on gives pi and a huge turn speed, a
		// reversal gives 0 and a stop.
		const float alpha = acosf(math::constrain(u_in.dot(u_out), -1.f, 1.f));
		const float angle = math::constrain(alpha, 0.f, 3.1415925f);
		const float turn_speed = sqrtf(limits.max_acc_xy_radius_scale * limits.max_acc_xy * limits.xy_accept_rad
					       * tanf(angle / 2.f));
		speed_at_target = fminf(fminf(exit_speed, turn_speed), limits.max_speed_xy);
	}

	const float start_to_target = (start_xy - target_xy).norm();
	return fminf(limits.max_speed_xy, computeMaxSpeedFromDistance(limits.max_jerk, limits.max_acc_xy, start_to_target,
			speed_at_target));
}

static void clampToNorm(matrix::Vector3f &target, float norm, float max_norm, float accuracy, bool horizontal)
{
	if (norm > FLT_EPSILON && max_norm / norm < 1.f) {
		const float scale = max_norm / norm;

		// When limit and norm are both small, only the limited part shrinks. With accuracy 0.5, a
		// z limit of 0.1 turns (4, 0, 0.2) into (4, 0, 0.1); scaling everything would halve the
		// horizontal speed too.
		if (max_norm < accuracy && norm < accuracy) {
			if (horizontal) {
				target(0) *= scale;
				target(1) *= scale;

			} else {
				target(2) *= scale;
			}

		} else {
			target *= scale;
		}
	}
}

void clampToXYNorm(matrix::Vector3f &target, float max_xy_norm, float accuracy)
{
	const float xy_norm = matrix::Vector2f(target(0), target(1)).norm();
	clampToNorm(target, xy_norm, max_xy_norm, accuracy, true);
}

void clampToZNorm(matrix::Vector3f &target, float max_z_norm, float accuracy)
{
	clampToNorm(target, fabsf(target(2)), max_z_norm, accuracy, false);
}

} // namespace trajectory
} // namespace math
