/*
 * Checks the position planner and the speed formulas against values worked out by hand. Some tests
 * feed the plan back as the vehicle position over a whole leg, others call generateSetpoints once
 * or twice with a chosen lag, missing targets or zero limits. Because a call advances the old plan
 * before making a new one, the smoothed output of a single call does not yet reflect its setpoint.
 */
#include "PositionSmoothing.hpp"
#include "TrajectoryConstraints.hpp"

#include <gtest/gtest.h>

#include <cmath>

using matrix::Vector3f;

namespace
{

// The autonomous task's defaults.
void configureDefaults(PositionSmoothing &smoothing)
{
	// Jerk and acceleration give the figures used below: ramping up to 3 m/s^2 takes 3 / 4 = 0.75
	// s. The 12 m/s axis bound lies above the 5 m/s cruise speed, so cruise is what limits the
	// horizontal legs.
	smoothing.setMaxJerk(4.f);
	smoothing.setMaxAccelerationXY(3.f);
	smoothing.setMaxAccelerationZ(3.f);
	smoothing.setMaxVelocityXY(12.f);
	smoothing.setMaxVelocityZ(3.f);
	smoothing.setMaxAllowedHorizontalError(2.f);
	smoothing.setVerticalAcceptanceRadius(0.8f);
	smoothing.setCruiseSpeed(5.f);
	smoothing.setHorizontalTrajectoryGain(0.5f);
	smoothing.setTargetAcceptanceRadius(2.f);
}

TEST(PositionSmoothing, FiftyMetreLegNearTheRestToRestOptimum)
{
	PositionSmoothing smoothing;
	configureDefaults(smoothing);
	const Vector3f zero(0.f, 0.f, 0.f);
	smoothing.reset(zero, zero, zero);
	const Vector3f target(50.f, 0.f, 0.f);
	// Target and next are equal, so the leg must end in a stop.
	const Vector3f waypoints[3] = {zero, target, target};
	// A NaN feed-forward is replaced by the computed velocity instead of being added to it.
	const Vector3f nan_ff(NAN, NAN, NAN);
	PositionSmoothingSetpoints out{};

	const float dt = 0.02f;
	float arrival = -1.f;
	float max_speed = 0.f;

	// 1500 steps of 0.02 s allow 30 s; a plan that gets stuck leaves arrival at -1 and fails the
	// first assertion.
	for (int k = 0; k < 1500 && arrival < 0.f; k++) {
		// the vehicle follows the plan
		smoothing.generateSetpoints(smoothing.getCurrentPosition(), waypoints, nan_ff, dt, false, out);
		max_speed = std::fmax(max_speed, out.velocity.norm());

		if ((out.position - target).norm() < 0.5f) {
			arrival = k * dt;
		}
	}

	// rest to rest at 5 m/s, 3 m/s^2, 4 m/s^3: 12.42 s
	ASSERT_GT(arrival, 0.f);
	// The optimum is 50 / 5 + 5 / 3 + 3 / 4 = 12.42 s. The 20 % margin is needed because the
	// braking formula reserves more distance than an ideal stop.
	EXPECT_LT(arrival, 1.2f * 12.42f);
	EXPECT_LE(max_speed, 5.f + 1e-3f);
}

TEST(PositionSmoothing, PlanWaitsForALaggingVehicle)
{
	struct Case {
		float lag; // vehicle behind the plan along its motion (negative: ahead)
		float expected_stretch;
	} cases[] = {{2.f, 0.5f}, {4.f, 0.f}, {6.f, 0.f}, {-3.f, 1.f}};

	// The plan moves at 2 m/s from x = 10, so 0.1 s covers 0.2 m when time is not stretched. A lag
	// of 2 m out of 4 leaves 0.1 m, lags of 4 and 6 m leave none, and a vehicle 3 m ahead does not
	// speed it up.
	for (const Case &c : cases) {
		PositionSmoothing smoothing;
		configureDefaults(smoothing);
		smoothing.setMaxAllowedHorizontalError(4.f);
		smoothing.reset(Vector3f(0.f, 0.f, 0.f), Vector3f(2.f, 0.f, 0.f), Vector3f(10.f, 0.f, 0.f));
		// no target: the plan keeps the feed-forward 2 m/s
		const Vector3f nan3(NAN, NAN, NAN);
		const Vector3f waypoints[3] = {nan3, nan3, nan3};
		const Vector3f ff(2.f, 0.f, 0.f);
		const Vector3f vehicle(10.f - c.lag, 0.f, 0.f);
		PositionSmoothingSetpoints out{};
		// The zero-length call moves nothing but installs the plan towards 2 m/s, which the next
		// call then follows.
		smoothing.generateSetpoints(vehicle, waypoints, ff, 0.f, false, out);
		smoothing.generateSetpoints(vehicle, waypoints, ff, 0.1f, false, out);
		EXPECT_NEAR(out.position(0) - 10.f, 0.2f * c.expected_stretch, 1e-4f) << "lag " << c.lag;
	}
}

TEST(PositionSmoothing, VerticalTargetGivesAPureClimb)
{
	PositionSmoothing smoothing;
	configureDefaults(smoothing);
	smoothing.reset(Vector3f(0.f, 0.f, 0.f), Vector3f(0.f, 0.f, 0.f), Vector3f(0.f, 0.f, 0.f));
	const Vector3f target(NAN, NAN, -20.f);
	const Vector3f waypoints[3] = {target, target, target};
	PositionSmoothingSetpoints out{};
	smoothing.generateSetpoints(Vector3f(0.f, 0.f, 0.f), waypoints, Vector3f(NAN, NAN, NAN), 0.02f, false, out);
	// With no horizontal target, x keeps the NaN feed-forward, so the raw setpoint is checked here
	// rather than the smoothed output.
	EXPECT_TRUE(std::isnan(out.unsmoothed_velocity(0)));
	// Braking over 20 m would permit about 7.3 m/s, so the 3 m/s vertical bound decides; the sign
	// is negative because the target's z is below the current one.
	EXPECT_NEAR(out.unsmoothed_velocity(2), -3.f, 1e-4f);
}

TEST(PositionSmoothing, NanVelocityLeavesTheOutputUntouched)
{
	PositionSmoothing smoothing;
	configureDefaults(smoothing);
	smoothing.reset(Vector3f(0.f, 0.f, 0.f), Vector3f(1.f, 0.f, 0.f), Vector3f(0.f, 0.f, 0.f));
	const Vector3f nan3(NAN, NAN, NAN);
	const Vector3f waypoints[3] = {nan3, nan3, nan3};
	PositionSmoothingSetpoints out{};
	// A marker value that the planner would not produce from this state, so any write to the
	// position shows.
	out.position = Vector3f(7.f, 7.f, 7.f);
	smoothing.generateSetpoints(Vector3f(0.f, 0.f, 0.f), waypoints, nan3, 0.1f, false, out);
	EXPECT_FLOAT_EQ(out.position(0), 7.f);
	EXPECT_FLOAT_EQ(out.position(2), 7.f);
	// The 1 m/s start velocity would have carried the plan 0.1 m if the skipped cycle had advanced
	// it.
	EXPECT_FLOAT_EQ(smoothing.getCurrentPosition()(0), 0.f);
}

TEST(PositionSmoothing, ZeroLimitsNeverGiveNan)
{
	PositionSmoothing smoothing;
	// No limit is set, so jerk, acceleration, speeds and radii are all zero: the divisions by jerk
	// and by the allowed error must be bypassed.
	smoothing.reset(Vector3f(0.f, 0.f, 0.f), Vector3f(0.f, 0.f, 0.f), Vector3f(0.f, 0.f, 0.f));
	const Vector3f target(10.f, 5.f, -3.f);
	const Vector3f waypoints[3] = {Vector3f(0.f, 0.f, 0.f), target, Vector3f(20.f, 5.f, -3.f)};
	PositionSmoothingSetpoints out{};

	for (int k = 0; k < 50; k++) {
		smoothing.generateSetpoints(Vector3f(0.f, 0.f, 0.f), waypoints, Vector3f(NAN, NAN, NAN), 0.02f, false, out);
		ASSERT_TRUE(out.position.isAllFinite() && out.velocity.isAllFinite() && out.acceleration.isAllFinite());
	}
}

TEST(TrajectoryConstraints, SpeedFromWaypointGeometry)
{
	math::trajectory::VehicleDynamicLimits limits{};
	limits.xy_accept_rad = 2.f;
	limits.max_acc_xy = 3.f;
	limits.max_jerk = 4.f;
	limits.max_speed_xy = 5.f;
	limits.max_acc_xy_radius_scale = 0.5f;
	const Vector3f start(0.f, 0.f, 0.f), target(100.f, 0.f, 0.f);

	struct Case {
		Vector3f next;
		float expected_at_target;
	} cases[] = {
		{Vector3f(200.f, 0.f, 0.f), 5.f},                    // straight on: full cruise speed
		{Vector3f(0.f, 0.f, 0.f), 0.f},                      // reversal: stop
		{Vector3f(101.f, 0.f, 0.f), 0.f},                    // next inside the acceptance radius
		{Vector3f(100.f, 50.f, 0.f), std::sqrt(0.5f * 3.f * 2.f)}, // 90 deg corner: sqrt(P a r)
	};

	// The exit speed of 100 is too high to matter, which leaves the corner or the cruise speed to
	// decide.
	for (const Case &c : cases) {
		// at the target itself the start speed is the speed at the target
		const float at_target = math::trajectory::computeStartXYSpeedFromWaypoints(target - Vector3f(1e-3f, 0.f, 0.f),
					target, c.next, 100.f, limits);
		EXPECT_NEAR(at_target, c.expected_at_target, 0.05f);
		EXPECT_LE(math::trajectory::computeStartXYSpeedFromWaypoints(start, target, c.next, 100.f, limits), 5.f);
	}

	// a jerk-limited stop from the returned speed fits into the distance
	const float v = math::trajectory::computeMaxSpeedFromDistance(4.f, 3.f, 10.f, 0.f);
	VelocitySmoothing brake(0.f, v, 0.f);
	brake.setMaxJerk(4.f);
	brake.setMaxAccel(3.f);
	brake.setMaxVel(20.f);
	brake.updateDurations(0.f);
	brake.updateTraj(brake.getTotalTime());
	EXPECT_GT(v, 4.f);
	EXPECT_LE(brake.getCurrentPosition(), 10.f);
	EXPECT_GT(brake.getCurrentPosition(), 4.f);
	// Without jerk no braking can be planned, so the final speed comes back unchanged.
	EXPECT_FLOAT_EQ(math::trajectory::computeMaxSpeedFromDistance(0.f, 3.f, 10.f, 1.f), 1.f);
}

} // namespace
