#pragma once

// Nonlinear path following: from position, ground velocity, wind and a path (point, unit tangent,
// curvature) a course setpoint and a lateral-acceleration feed-forward. The period adapts to the
// vehicle's turn ability and the wind; the outputs fade where the wind makes a bearing infeasible.
// 2-D vectors are (north, east).

#include <matrix/math.hpp>

struct DirectionalGuidanceOutput {
	float course_setpoint;
	float lateral_acceleration_feedforward;
};

class DirectionalGuidance
{
public:
	static constexpr float NPFG_EPSILON = 1.0e-6f;
	static constexpr float MIN_RADIUS = 0.5f;        // m
	static constexpr float AIRSPEED_BUFFER = 1.5f;   // m/s

	DirectionalGuidanceOutput guideToPath(const matrix::Vector2f &curr_pos_local, const matrix::Vector2f &ground_vel,
					      const matrix::Vector2f &wind_vel, const matrix::Vector2f &unit_path_tangent,
					      const matrix::Vector2f &position_on_path, float path_curvature);

	// Distance before a waypoint at which the next segment takes over.
	float switchDistance(float wp_radius) const;

	void setPeriod(float period) { period_ = period; }
	void setDamping(float damping) { damping_ = damping; }
	void enablePeriodLB(bool en) { en_period_lb_ = en; }
	void enablePeriodUB(bool en) { en_period_ub_ = en; }
	void setRollTimeConst(float tc) { roll_time_const_ = tc; }
	void setSwitchDistanceMultiplier(float mult) { switch_distance_multiplier_ = mult; }
	void setPeriodSafetyFactor(float factor) { period_safety_factor_ = factor; }

	float getCourseSetpoint() const { return course_sp_; }
	float getLateralAccelerationSetpoint() const { return lateral_accel_ff_; }
	float getBearingFeasibility() const { return feas_; }
	float getBearingFeasibilityOnTrack() const { return feas_on_track_; }
	float getSignedTrackError() const { return signed_track_error_; }
	float getTrackErrorBound() const { return track_error_bound_; }
	float getAdaptedPeriod() const { return adapted_period_; }

	// Building blocks, exposed for the tests.
	static float bearingFeasibility(float wind_cross_bearing, float wind_dot_bearing, float airspeed, float wind_speed);
	static float trackErrorBound(float ground_speed, float time_const);
	static float windFactor(float airspeed, float wind_speed);
	float periodLowerBound(float air_turn_rate, float wind_factor, float feasibility) const;
	float periodUpperBound(float air_turn_rate, float wind_factor, float feasibility) const;
	float adaptPeriod(float ground_speed, float airspeed, float wind_speed, float track_error, float path_curvature,
			  float feasibility) const;
	static float lateralAccelFeedforward(const matrix::Vector2f &unit_path_tangent, const matrix::Vector2f &ground_vel,
					     float wind_dot_upt, float wind_cross_upt, float airspeed, float signed_track_error,
					     float path_curvature);

private:
	float period_{10.f};
	float damping_{0.7071f};
	float adapted_period_{10.f};
	bool en_period_lb_{true};
	bool en_period_ub_{true};
	float roll_time_const_{0.f};
	float switch_distance_multiplier_{0.32f};
	float period_safety_factor_{1.5f};
	float feas_{1.f};
	float feas_on_track_{1.f};
	float track_error_bound_{212.13f};
	float track_proximity_{0.f};
	float signed_track_error_{0.f};
	matrix::Vector2f bearing_vec_{1.f, 0.f};
	float course_sp_{0.f};
	float lateral_accel_ff_{0.f};
};

// a_x b_y - a_y b_x
inline float cross2(const matrix::Vector2f &a, const matrix::Vector2f &b) { return a(0) * b(1) - a(1) * b(0); }
