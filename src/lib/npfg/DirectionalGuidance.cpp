/*
 * Turns position, velocities and a path point into a course and a feed-forward acceleration.
 * guideToPath runs as a chain: track error, feasibility along the path, adapted period, error
 * bound, look-ahead bearing, feasibility of that bearing, then feed-forward. Later steps read
 * members set by earlier ones, so the order matters. Results stay in members, and switchDistance
 * uses the bound from the last guideToPath call, or the initial value before the first.
 */
#include "DirectionalGuidance.hpp"

#include <lib/mathlib/mathlib.h>

#include <math.h>

using matrix::Vector2f;

namespace
{
constexpr float kPi = matrix::pi<float>;
constexpr float kHalfPi = matrix::half_pi<float>;

float sq(float x) { return x * x; }
}

DirectionalGuidanceOutput DirectionalGuidance::guideToPath(const Vector2f &curr_pos_local, const Vector2f &ground_vel,
		const Vector2f &wind_vel, const Vector2f &unit_path_tangent, const Vector2f &position_on_path,
		float path_curvature)
{
	const float ground_speed = ground_vel.norm();
	const Vector2f air_vel = ground_vel - wind_vel;
	const float airspeed = air_vel.norm();
	const float wind_speed = wind_vel.norm();

	const Vector2f track_error_vec = curr_pos_local - position_on_path;
	// Positive to the right of the path: with a north tangent, a position 53 m east gives +53.
	signed_track_error_ = cross2(unit_path_tangent, track_error_vec);
	const float track_error = fabsf(signed_track_error_);

	const float wind_dot_upt = wind_vel.dot(unit_path_tangent);
	const float wind_cross_upt = cross2(wind_vel, unit_path_tangent);

	feas_on_track_ = bearingFeasibility(wind_cross_upt, wind_dot_upt, airspeed, wind_speed);
	adapted_period_ = adaptPeriod(ground_speed, airspeed, wind_speed, track_error, path_curvature, feas_on_track_);
	track_error_bound_ = trackErrorBound(ground_speed, adapted_period_ * damping_);

	const float normalized_error = math::constrain(track_error / track_error_bound_, 0.f, 1.f);
	// Zero error gives 90 degrees, along the path; half the bound gives 0.25 * 90 = 22.5 degrees;
	// at the bound it is 0, straight at the path.
	const float look_ahead_ang = kHalfPi * sq(normalized_error - 1.f);
	track_proximity_ = sq(sinf(look_ahead_ang));

	const Vector2f path_normal(-unit_path_tangent(1), unit_path_tangent(0));
	// path_normal points right, so a positive error needs the minus sign to steer back left.
	const Vector2f to_path = path_normal * (signed_track_error_ < 0.f ? 1.f : -1.f);
	bearing_vec_ = to_path * cosf(look_ahead_ang) + unit_path_tangent * sinf(look_ahead_ang);

	feas_ = bearingFeasibility(cross2(wind_vel, bearing_vec_), wind_vel.dot(bearing_vec_), airspeed, wind_speed);

	lateral_accel_ff_ = lateralAccelFeedforward(unit_path_tangent, ground_vel, wind_dot_upt, wind_cross_upt, airspeed,
			    signed_track_error_, path_curvature) * feas_ * feas_on_track_ * track_proximity_;

	course_sp_ = atan2f(bearing_vec_(1), bearing_vec_(0));
	return DirectionalGuidanceOutput{course_sp_, lateral_accel_ff_};
}

float DirectionalGuidance::switchDistance(float wp_radius) const
{
	return fminf(wp_radius, track_error_bound_ * switch_distance_multiplier_);
}

float DirectionalGuidance::bearingFeasibility(float wind_cross_bearing, float wind_dot_bearing, float airspeed,
		float wind_speed)
{
	// At a right angle the crosswind equals the wind speed, so the two cases join without a jump.
	const float opposing = wind_dot_bearing >= 0.f ? fabsf(wind_cross_bearing) : wind_speed;
	const float x = math::constrain((airspeed - opposing) / AIRSPEED_BUFFER, 0.f, 1.f);
	return sq(sinf(x * kHalfPi));
}

float DirectionalGuidance::trackErrorBound(float ground_speed, float time_const)
{
	if (ground_speed > 1.f) {
		return ground_speed * time_const;
	}

	// Equals time_const at 1 m/s, matching the other branch, and stays above zero at standstill
	// because guideToPath divides by it.
	return 0.5f * time_const * (1.f + sq(ground_speed));
}

float DirectionalGuidance::windFactor(float airspeed, float wind_speed)
{
	// Also keeps a zero airspeed out of the division below.
	if (airspeed < wind_speed || airspeed < NPFG_EPSILON) {
		return 2.f;
	}

	return 2.f * (1.f - sqrtf(1.f - fminf(1.f, wind_speed / airspeed)));
}

float DirectionalGuidance::periodLowerBound(float air_turn_rate, float wind_factor, float feasibility) const
{
	const float p0 = roll_time_const_ * kPi / damping_;

	if (air_turn_rate * wind_factor < NPFG_EPSILON || damping_ < 0.5f) {
		return p0;
	}

	// As feasibility drops to 0 the bound returns to p0, the value for straight flight.
	return 4.f * kPi * roll_time_const_ * damping_ * feasibility + (1.f - feasibility) * p0;
}

float DirectionalGuidance::periodUpperBound(float air_turn_rate, float wind_factor, float feasibility) const
{
	if (air_turn_rate * wind_factor > NPFG_EPSILON) {
		// Zero feasibility makes this infinite, which adaptPeriod then ignores.
		return 4.f * kPi * damping_ / (air_turn_rate * wind_factor * feasibility);
	}

	return INFINITY;
}

float DirectionalGuidance::adaptPeriod(float ground_speed, float airspeed, float wind_speed, float track_error,
				       float path_curvature, float feasibility) const
{
	// Turning off the lower bound, or a zero roll time constant, skips the upper bound as well.
	if (!en_period_lb_ || roll_time_const_ <= NPFG_EPSILON) {
		return period_;
	}

	const float wind_factor = windFactor(airspeed, wind_speed);
	const float air_turn_rate = fabsf(path_curvature * airspeed);

	const float period_lb_zero = periodLowerBound(0.f, wind_factor, feasibility) * period_safety_factor_;
	const float period_lb = periodLowerBound(air_turn_rate, wind_factor, feasibility) * period_safety_factor_;

	// Normalized with the zero-curvature bound, since the final period is not known yet.
	const float normalized_error = math::constrain(track_error / trackErrorBound(ground_speed,
				       period_lb_zero * damping_), 0.f, 1.f);
	// 1 on the path and 0 at the bound, so curvature shapes the period only near the path.
	const float blend = sq(sinf(kHalfPi * sq(1.f - normalized_error)));

	const float period_lb_blended = (1.f - blend) * period_lb_zero + blend * period_lb;
	float period = fmaxf(period_, period_lb_blended);

	if (en_period_ub_) {
		const float period_ub = periodUpperBound(air_turn_rate, wind_factor, feasibility);

		if (isfinite(period_ub) && period_ub < period) {
			// The upper bound cannot pull below the lower one. With period 10, an upper bound of
			// 7.008 and a lower one of 6.664, the result on the path is 7.008.
			period = (1.f - blend) * period + blend * fmaxf(period_lb_blended, period_ub);
		}
	}

	return period;
}

float DirectionalGuidance::lateralAccelFeedforward(const Vector2f &unit_path_tangent, const Vector2f &ground_vel,
		float wind_dot_upt, float wind_cross_upt, float airspeed, float signed_track_error, float path_curvature)
{
	const float air_along_path = fmaxf(sqrtf(fmaxf(sq(airspeed) - sq(wind_cross_upt), 0.f)), NPFG_EPSILON);
	// Curvature of the concentric path through the vehicle: 0.02 at 10 m inside the turn gives
	// 0.02 / 0.8 = 0.025, a 40 m radius. The floor stops the radius shrinking below 0.5 m.
	const float path_frame_rate = path_curvature / fmaxf(1.f - path_curvature * signed_track_error,
				      fabsf(path_curvature) * 0.5f);
	return airspeed * (1.f + wind_dot_upt / air_along_path) * path_frame_rate
	       * fmaxf(ground_vel.dot(unit_path_tangent), 0.f);
}
