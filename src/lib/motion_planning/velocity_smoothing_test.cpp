/*
 * Tests the single-axis planner with hand-computed phase times and with seeded random runs that
 * repeat identically, then the heading and vertical smoothers through their public calls. Planner
 * tests set the limits, call updateDurations and then updateTraj; changing a limit after planning
 * would no longer match the stored durations. The random loops replan at every step, as a
 * controller does, to show that bounds and synchronisation survive repeated planning.
 */
#include "HeadingSmoothing.hpp"
#include "ManualVelocitySmoothingZ.hpp"
#include "VelocitySmoothing.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace
{

// Absolute tolerance for single-precision rounding, used for times, velocities and accelerations
// alike.
constexpr float kTol = 1e-4f;

void setLimits(VelocitySmoothing &traj, float j, float a, float v)
{
	traj.setMaxJerk(j);
	traj.setMaxAccel(a);
	traj.setMaxVel(v);
}

// Velocity reached when the acceleration is brought to zero at the jerk bound.
float velocityAtZeroAcceleration(float a, float v, float j)
{
	// Ramping from a to zero takes |a| / j at a mean of a / 2; fabs keeps the sign, so a negative
	// acceleration lowers the velocity.
	return v + 0.5f * a * std::fabs(a) / j;
}

TEST(VelocitySmoothing, RestToTargetPhases)
{
	VelocitySmoothing traj;
	setLimits(traj, 10.f, 5.f, 20.f);
	traj.updateDurations(10.f);
	// Reaching 5 m/s^2 at jerk 10 takes 0.5 s and gains 1.25 m/s, as does the ramp down; the other
	// 7.5 m/s take 1.5 s at full acceleration.
	EXPECT_NEAR(traj.getT1(), 0.5f, kTol);
	EXPECT_NEAR(traj.getT2(), 1.5f, kTol);
	EXPECT_NEAR(traj.getT3(), 0.5f, kTol);
	traj.updateTraj(2.5f);
	EXPECT_NEAR(traj.getCurrentVelocity(), 10.f, kTol);
	EXPECT_NEAR(traj.getCurrentAcceleration(), 0.f, kTol);
	// 2.5 s at an average of 5 m/s
	EXPECT_NEAR(traj.getCurrentPosition(), 12.5f, 1e-3f);
}

TEST(VelocitySmoothing, PlanDurationFromRest)
{
	std::mt19937 gen(3);
	std::uniform_real_distribution<float> jerk(0.5f, 20.f), accel(0.5f, 10.f), dv(-15.f, 15.f);

	for (int i = 0; i < 2000; i++) {
		const float J = jerk(gen), A = accel(gen), delta = dv(gen);
		VelocitySmoothing traj;
		// The velocity bound of 20 exceeds the largest change of 15, so no target gets clamped and
		// the closed formula applies.
		setLimits(traj, J, A, 20.f);
		traj.updateDurations(delta);
		const float abs_dv = std::fabs(delta);
		// A change of at least A^2 / J reaches the acceleration bound and has a constant phase; a
		// smaller one has two equal ramps. With J = 10 and A = 5 the border is 2.5 m/s, where both
		// formulas give 1 s.
		const float expected = abs_dv >= A * A / J ? abs_dv / A + A / J : 2.f * std::sqrt(abs_dv / J);
		ASSERT_NEAR(traj.getTotalTime(), expected, kTol) << "J " << J << " A " << A << " dv " << delta;
	}
}

// Re-planned every cycle towards random targets from random feasible states: the bounds always hold.
TEST(VelocitySmoothing, BoundsHoldWhenReplannedEachCycle)
{
	std::mt19937 gen(7);
	std::uniform_real_distribution<float> jerk(1.f, 20.f), accel(0.5f, 8.f), vel(1.f, 15.f), unit(-1.f, 1.f),
		dt_dist(0.002f, 0.05f);

	for (int run = 0; run < 400; run++) {
		const float J = jerk(gen), A = accel(gen), V = vel(gen), dt = dt_dist(gen);
		float a0 = A * unit(gen);
		float v0 = V * unit(gen);

		// a feasible start can still stop accelerating inside the velocity bound
		while (std::fabs(velocityAtZeroAcceleration(a0, v0, J)) > V) {
			a0 *= 0.5f;
			v0 *= 0.9f;
		}

		VelocitySmoothing traj(a0, v0, 0.f);
		setLimits(traj, J, A, V);
		// Targets reach twice the bound, so many of them rely on the clamp in updateDurations.
		float target = 2.f * V * unit(gen);

		for (int k = 0; k < 600; k++) {
			// A new target every 150 steps often arrives mid-plan, so planning also starts from
			// states with acceleration.
			if (k % 150 == 0) {
				target = 2.f * V * unit(gen);
			}

			traj.updateDurations(target);
			traj.updateTraj(dt);
			ASSERT_LE(std::fabs(traj.getCurrentJerk()), J + kTol) << "run " << run << " step " << k;
			ASSERT_LE(std::fabs(traj.getCurrentAcceleration()), A + kTol) << "run " << run << " step " << k;
			ASSERT_LE(std::fabs(traj.getCurrentVelocity()), V + kTol) << "run " << run << " step " << k;
		}
	}
}

// Three axes from rest, re-planned and synchronised each cycle: they arrive together and none passes
// its target velocity.
TEST(VelocitySmoothing, SynchronisedAxesEndTogether)
{
	std::mt19937 gen(11);
	std::uniform_real_distribution<float> unit(-1.f, 1.f), vel(0.5f, 10.f);

	for (int run = 0; run < 300; run++) {
		VelocitySmoothing traj[3];
		float target[3], v0[3];

		for (int i = 0; i < 3; i++) {
			v0[i] = 3.f * unit(gen);
			traj[i].reset(0.f, v0[i], 0.f);
			// The 12 m/s bound lies above all targets and start velocities, so each axis can reach
			// its own target.
			setLimits(traj[i], 5.f, 3.f, 12.f);
			target[i] = vel(gen) * unit(gen);
			traj[i].updateDurations(target[i]);
		}

		VelocitySmoothing::timeSynchronization(traj, 3);
		// The longest plan sets the common length; the others must have been stretched to match
		// it.
		const float T = std::fmax(traj[0].getTotalTime(), std::fmax(traj[1].getTotalTime(), traj[2].getTotalTime()));

		for (int i = 0; i < 3; i++) {
			ASSERT_NEAR(traj[i].getTotalTime(), T, kTol) << "run " << run << " axis " << i;
		}

		const float dt = 0.01f;

		// The extra 0.5 s covers the end of the plans, so the final check sees settled velocities.
		for (float t = 0.f; t < T + 0.5f; t += dt) {
			for (int i = 0; i < 3; i++) {
				// Stepping all axes before replanning any of them keeps the three at the same
				// instant when they are synchronised again.
				traj[i].updateTraj(dt);
				// rounding near the end of a re-planned approach stays well inside 2 % of the change
				const float margin = 0.02f * std::fabs(target[i] - v0[i]) + 1e-3f;
				const float lo = std::fmin(v0[i], target[i]) - margin;
				const float hi = std::fmax(v0[i], target[i]) + margin;
				ASSERT_GE(traj[i].getCurrentVelocity(), lo) << "run " << run << " axis " << i << " t " << t << " v0 " << v0[i] << " tgt " << target[i] << " T " << T << " a " << traj[i].getCurrentAcceleration();
				ASSERT_LE(traj[i].getCurrentVelocity(), hi) << "run " << run << " axis " << i << " t " << t;
			}

			for (int i = 0; i < 3; i++) {
				traj[i].updateDurations(target[i]);
			}

			VelocitySmoothing::timeSynchronization(traj, 3);
		}

		for (int i = 0; i < 3; i++) {
			EXPECT_NEAR(traj[i].getCurrentVelocity(), target[i], 1e-3f) << "run " << run << " axis " << i;
		}
	}
}

TEST(VelocitySmoothing, SynchronisationTable)
{
	// totals 1, 3 and 2 s: the first and third are stretched to 3 s; an axis at rest on its target stays idle
	VelocitySmoothing traj[4];
	const float targets[4] = {0.25f, 2.25f, 1.f, 0.f};

	for (int i = 0; i < 4; i++) {
		// With jerk 1 and a bound of 10 the plans are two equal ramps lasting 2 * sqrt(dv): 1 s
		// for 0.25, 3 s for 2.25 and 2 s for 1.
		setLimits(traj[i], 1.f, 10.f, 10.f);
		traj[i].updateDurations(targets[i]);
	}

	EXPECT_NEAR(traj[0].getTotalTime(), 1.f, kTol);
	EXPECT_NEAR(traj[1].getTotalTime(), 3.f, kTol);
	EXPECT_NEAR(traj[2].getTotalTime(), 2.f, kTol);
	VelocitySmoothing::timeSynchronization(traj, 4);
	EXPECT_NEAR(traj[0].getTotalTime(), 3.f, kTol);
	EXPECT_NEAR(traj[2].getTotalTime(), 3.f, kTol);
	// Its direction is zero, so the request for a 3 s plan leaves all phases at zero.
	EXPECT_EQ(traj[3].getTotalTime(), 0.f);
}

TEST(VelocitySmoothing, TargetAtZeroAccelerationVelocityOnlyBrakesTheAcceleration)
{
	VelocitySmoothing traj(2.f, 0.f, 0.f);
	setLimits(traj, 4.f, 5.f, 10.f);
	traj.updateDurations(0.5f); // 0 + 2 * 0.5 - 0.5 * 4 * 0.25
	// Direction falls back to the sign of the acceleration, which makes T1 zero and leaves only
	// the opposite jerk: 2 / 4 = 0.5 s.
	EXPECT_EQ(traj.getT1(), 0.f);
	EXPECT_EQ(traj.getT2(), 0.f);
	EXPECT_NEAR(traj.getT3(), 0.5f, kTol);
	traj.updateTraj(0.5f);
	EXPECT_NEAR(traj.getCurrentAcceleration(), 0.f, kTol);
	EXPECT_NEAR(traj.getCurrentVelocity(), 0.5f, kTol);
}

TEST(VelocitySmoothing, TargetClampedToVelocityBound)
{
	VelocitySmoothing traj;
	setLimits(traj, 10.f, 5.f, 4.f);
	traj.updateDurations(10.f);
	EXPECT_EQ(traj.getVelSp(), 4.f);
	// The clamped plan lasts 4 / 5 + 5 / 10 = 1.3 s; the rest of the 5 s checks that the velocity
	// is held.
	traj.updateTraj(5.f);
	EXPECT_NEAR(traj.getCurrentVelocity(), 4.f, kTol);
}

// Zero limits and NaN targets never produce NaN.
TEST(VelocitySmoothing, DegenerateLimitsAndTargets)
{
	struct Case {
		float j, a, v, a0, v0, target;
	} cases[] = {
		{0.f, 3.f, 5.f, 1.f, 1.f, 3.f},
		{5.f, 0.f, 5.f, 0.f, 1.f, 3.f},
		{5.f, 3.f, 0.f, 0.f, 1.f, 3.f},
		{0.f, 0.f, 0.f, 1.f, 1.f, 3.f},
		{5.f, 3.f, 5.f, 1.f, 1.f, NAN},
	};

	// A zero jerk bound gives an empty plan, a zero acceleration bound leaves no phase to
	// accelerate in, and a zero velocity bound turns the target into a stop.
	for (const Case &c : cases) {
		VelocitySmoothing traj(c.a0, c.v0, 0.f);
		setLimits(traj, c.j, c.a, c.v);

		for (int k = 0; k < 100; k++) {
			traj.updateDurations(c.target);
			traj.updateTraj(0.02f);
			ASSERT_TRUE(std::isfinite(traj.getCurrentAcceleration()) && std::isfinite(traj.getCurrentVelocity())
				    && std::isfinite(traj.getCurrentPosition())) << "j " << c.j << " a " << c.a << " v " << c.v;
		}
	}

	// a NaN target: the acceleration is brought to zero and the velocity held
	VelocitySmoothing traj(1.f, 2.f, 0.f);
	setLimits(traj, 4.f, 3.f, 10.f);
	traj.updateDurations(NAN);
	// Only the ramp-down remains: 1 / 4 = 0.25 s, adding 0.5 * 1 * 0.25 = 0.125 m/s to the
	// starting 2.
	EXPECT_NEAR(traj.getT3(), 0.25f, kTol);
	traj.updateTraj(1.f);
	EXPECT_NEAR(traj.getCurrentAcceleration(), 0.f, kTol);
	EXPECT_NEAR(traj.getCurrentVelocity(), 2.f + 0.125f, kTol);
}

TEST(HeadingSmoothing, TurnsTheShortWay)
{
	HeadingSmoothing heading;
	heading.setMaxHeadingRate(1.f);
	heading.setMaxHeadingAccel(2.f);
	const float deg = float(M_PI) / 180.f;
	heading.reset(170.f * deg, 0.f);

	for (int k = 0; k < 300; k++) {
		// From 170 to -170 degrees the short way is 20 degrees across the wrap; the long way would
		// cover 340 and pass zero.
		heading.update(-170.f * deg, 0.02f);
		const float h = heading.getSmoothedHeading();
		// never back through zero: stays within 10 deg of +-180
		ASSERT_GT(std::fabs(h), 169.9f * deg) << k;
		ASSERT_LE(std::fabs(heading.getSmoothedHeadingRate()), 1.f + kTol);
	}

	// Expecting -170 rather than 190 requires the smoothed heading to be wrapped.
	EXPECT_NEAR(heading.getSmoothedHeading(), -170.f * deg, 1e-3f);

	// a NaN heading stops the turn and holds
	heading.reset(0.f, 0.5f);
	heading.update(NAN, 1.f);
	// The starting rate may carry the heading on during the first update, so the value after it is
	// the reference and only the second update must leave it unchanged.
	const float held = heading.getSmoothedHeading();
	heading.update(NAN, 1.f);
	EXPECT_NEAR(heading.getSmoothedHeading(), held, kTol);
	EXPECT_TRUE(std::isfinite(held));
}

TEST(ManualVelocitySmoothingZ, LocksAtRestAndRestartsFromFeedback)
{
	ManualVelocitySmoothingZ z;
	// Different bounds for the two directions let the climb below reveal which set is used: only
	// the upward limit permits 3 m/s. Negative velocity means up.
	z.setMaxJerk(8.f);
	z.setMaxAccelUp(4.f);
	z.setMaxAccelDown(3.f);
	z.setMaxVelUp(3.f);
	z.setMaxVelDown(1.5f);
	z.reset(0.f, 0.f, -5.f);
	// The estimate equals the reset position, so the lock is expected at -5 whichever of the two
	// it is taken from.
	z.setCurrentPositionEstimate(-5.f);
	z.update(0.02f, 0.f);
	ASSERT_TRUE(z.isPositionLocked());
	EXPECT_FLOAT_EQ(z.getLockedPosition(), -5.f);

	// climb: the upward bounds apply, no lock while moving
	float v_min = 0.f;

	for (int k = 0; k < 200; k++) {
		// The estimate drifts upwards during the climb, and the locked position must read NaN on
		// each of these cycles.
		z.setCurrentPositionEstimate(-5.f - 0.01f * k);
		z.update(0.02f, -3.f);
		v_min = std::fmin(v_min, z.getCurrentVelocity());
		ASSERT_TRUE(std::isnan(z.getLockedPosition()));
	}

	// The minimum is used because climbing is negative; it has to reach the upward bound within
	// 200 * 0.02 = 4 s.
	EXPECT_NEAR(v_min, -3.f, 1e-3f);

	// back to rest, locked, then a new target starts from the controller's velocity
	for (int k = 0; k < 200; k++) {
		z.update(0.02f, 0.f);
	}

	ASSERT_TRUE(z.isPositionLocked());
	// Set before the update that leaves the lock, so that the feedback is available when motion
	// restarts.
	z.setVelSpFeedback(0.4f);
	z.update(0.02f, 1.f);
	EXPECT_FALSE(z.isPositionLocked());
	// A zero-length update adds no motion, so the velocity read next is the one the restart began
	// with.
	z.update(0.f, 1.f);
	EXPECT_NEAR(z.getCurrentVelocity(), 0.4f, kTol);
}

} // namespace
