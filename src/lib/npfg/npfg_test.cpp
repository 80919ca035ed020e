// Directional guidance, course-to-heading mapping and heading control against hand-computed figures.

#include <gtest/gtest.h>

#include "AirspeedDirectionController.hpp"
#include "CourseToAirspeedRefMapper.hpp"
#include "DirectionalGuidance.hpp"

#include <cmath>

using matrix::Vector2f;

namespace
{

constexpr float kPi = matrix::pi<float>;
const Vector2f kNorth(1.f, 0.f);
const Vector2f kOrigin(0.f, 0.f);

TEST(DirectionalGuidance, LookAheadAcrossTheTrackErrorBound)
{
	// Period 10 s, damping 0.7071, 15 m/s: bound 106.07 m.
	struct Case {
		float east_offset, course, bearing_feasibility;
	} cases[] = {
		{0.f, 0.f, 1.f},                       // on the path: along it
		{53.033f, -3.f * kPi / 8.f, 1.f},        // half the bound right of the path: 22.5 deg towards it
		{-53.033f, 3.f * kPi / 8.f, 1.f},
		{106.07f, -kPi / 2.f, 1.f},            // at the bound: straight back
		{500.f, -kPi / 2.f, 1.f},
	};

	for (const Case &c : cases) {
		DirectionalGuidance g;
		const DirectionalGuidanceOutput out = g.guideToPath(Vector2f(0.f, c.east_offset), Vector2f(15.f, 0.f),
						      Vector2f(0.f, 0.f), kNorth, kOrigin, 0.02f);
		EXPECT_NEAR(out.course_setpoint, c.course, 2e-3f) << c.east_offset;
		EXPECT_NEAR(g.getTrackErrorBound(), 106.065f, 0.01f);
		EXPECT_FLOAT_EQ(g.getSignedTrackError(), c.east_offset);
		EXPECT_NEAR(g.getBearingFeasibility(), c.bearing_feasibility, 1e-6f);

		if (fabsf(c.east_offset) >= 106.f) {
			EXPECT_NEAR(out.lateral_acceleration_feedforward, 0.f, 1e-6f) << "no feed-forward off the track";
		}
	}
}

TEST(DirectionalGuidance, AlongTrackOffsetIsNoTrackError)
{
	DirectionalGuidance g;
	const DirectionalGuidanceOutput out = g.guideToPath(kOrigin, Vector2f(15.f, 0.f), Vector2f(0.f, 0.f), kNorth,
					      Vector2f(200.f, 0.f), 0.f);
	EXPECT_FLOAT_EQ(g.getSignedTrackError(), 0.f);
	EXPECT_NEAR(out.course_setpoint, 0.f, 1e-6f);
}

TEST(DirectionalGuidance, FeedForwardOnACircle)
{
	DirectionalGuidance g;
	// 50 m radius at 15 m/s without wind: V^2 / R.
	DirectionalGuidanceOutput out = g.guideToPath(kOrigin, Vector2f(15.f, 0.f), Vector2f(0.f, 0.f), kNorth, kOrigin,
					0.02f);
	EXPECT_NEAR(out.lateral_acceleration_feedforward, 4.5f, 1e-4f);
	EXPECT_FLOAT_EQ(g.getLateralAccelerationSetpoint(), out.lateral_acceleration_feedforward);

	out = g.guideToPath(kOrigin, Vector2f(15.f, 0.f), Vector2f(0.f, 0.f), kNorth, kOrigin, 0.f);
	EXPECT_FLOAT_EQ(out.lateral_acceleration_feedforward, 0.f) << "zero curvature";

	// Headwind equal to the airspeed: standing still, infeasible, no feed-forward.
	out = g.guideToPath(kOrigin, Vector2f(0.f, 0.f), Vector2f(-10.f, 0.f), kNorth, kOrigin, 0.05f);
	EXPECT_FLOAT_EQ(g.getBearingFeasibilityOnTrack(), 0.f);
	EXPECT_FLOAT_EQ(out.lateral_acceleration_feedforward, 0.f);
	EXPECT_NEAR(g.getTrackErrorBound(), 0.5f * 10.f * 0.7071f, 1e-5f) << "stationary bound";
}

TEST(DirectionalGuidance, BuildingBlocks)
{
	struct Bound {
		float ground_speed, tc, bound;
	} bounds[] = {{0.f, 7.f, 3.5f}, {0.5f, 2.f, 1.25f}, {1.f, 7.f, 7.f}, {2.f, 7.f, 14.f}};

	for (const Bound &b : bounds) {
		EXPECT_FLOAT_EQ(DirectionalGuidance::trackErrorBound(b.ground_speed, b.tc), b.bound) << b.ground_speed;
	}

	struct Feasibility {
		float cross, dot, airspeed, wind, feas;
	} feas[] = {
		{0.f, -10.f, 10.f, 10.f, 0.f},       // headwind = airspeed
		{0.f, -10.f, 11.5f, 10.f, 1.f},      // 1.5 m/s margin
		{0.f, -10.f, 10.75f, 10.f, 0.5f},    // half the margin: sin^2(pi/4)
		{8.f, 6.f, 9.f, 10.f, 0.5f * (1.f - cosf(kPi / 1.5f))},   // tailwind side: the crosswind counts
		{12.f, 0.f, 10.f, 12.f, 0.f},
	};

	for (const Feasibility &f : feas) {
		EXPECT_NEAR(DirectionalGuidance::bearingFeasibility(f.cross, f.dot, f.airspeed, f.wind), f.feas, 1e-5f)
				<< f.airspeed;
	}

	EXPECT_FLOAT_EQ(DirectionalGuidance::windFactor(5.f, 10.f), 2.f);
	EXPECT_FLOAT_EQ(DirectionalGuidance::windFactor(0.f, 0.f), 2.f);
	EXPECT_FLOAT_EQ(DirectionalGuidance::windFactor(15.f, 0.f), 0.f);
	EXPECT_NEAR(DirectionalGuidance::windFactor(15.f, 5.f), 0.367007f, 1e-5f);

	DirectionalGuidance g;
	EXPECT_NEAR(g.switchDistance(50.f), 50.f, 1e-6f);
	EXPECT_NEAR(g.switchDistance(100.f), 212.13f * 0.32f, 1e-4f);
}

TEST(DirectionalGuidance, PeriodAdaptation)
{
	struct Case {
		float period, curvature, cross_wind, adapted;
	} cases[] = {
		{10.f, 0.f, 0.f, 10.f},          // user period above the bound
		{1.f, 0.f, 0.f, 3.332194f},      // roll lag bound pi tau / zeta * 1.5
		{1.f, 0.02f, 0.f, 3.332194f},    // no wind: no turn-rate bound
		{1.f, 0.02f, 5.f, 6.664260f},    // 4 pi tau zeta * 1.5
		{10.f, 0.1f, 10.f, 7.007915f},   // upper bound below the user period
	};

	for (const Case &c : cases) {
		DirectionalGuidance g;
		g.setPeriod(c.period);
		g.setRollTimeConst(0.5f);
		const Vector2f wind(0.f, c.cross_wind);
		const Vector2f air(sqrtf(225.f - c.cross_wind * c.cross_wind), -c.cross_wind);   // 15 m/s
		g.guideToPath(kOrigin, air + wind, wind, kNorth, kOrigin, c.curvature);
		EXPECT_NEAR(g.getAdaptedPeriod(), c.adapted, 1e-3f) << c.period << " " << c.curvature << " " << c.cross_wind;
	}

	DirectionalGuidance no_bound;
	no_bound.setPeriod(1.f);
	no_bound.setRollTimeConst(0.5f);
	no_bound.enablePeriodLB(false);
	no_bound.guideToPath(kOrigin, Vector2f(15.f, 0.f), Vector2f(0.f, 0.f), kNorth, kOrigin, 0.02f);
	EXPECT_FLOAT_EQ(no_bound.getAdaptedPeriod(), 1.f);
}

TEST(CourseToAirspeedRefMapper, HeadingForTheCourse)
{
	const CourseToAirspeedRefMapper mapper;

	// Feasible crosswind: the ground velocity lies along the course.
	const Vector2f wind(3.f, 5.f);
	const float course = 0.3f;
	const float heading = mapper.mapCourseSetpointToHeadingSetpoint(course, wind, 15.f);
	const Vector2f ground = Vector2f(cosf(heading), sinf(heading)) * 15.f + wind;
	EXPECT_NEAR(atan2f(ground(1), ground(0)), course, 1e-5f);
	EXPECT_FLOAT_EQ(mapper.mapCourseSetpointToHeadingSetpoint(0.7f, Vector2f(0.f, 0.f), 15.f), 0.7f);

	// Crosswind stronger than the airspeed: head partly into it, still making way along the course.
	const float infeasible = mapper.mapCourseSetpointToHeadingSetpoint(0.f, Vector2f(0.f, 12.f), 10.f);
	EXPECT_NEAR(infeasible, -1.0658283f, 1e-5f);
	EXPECT_GT(10.f * cosf(infeasible), 0.f);

	// Headwind stronger than the airspeed: face into it.
	EXPECT_NEAR(mapper.mapCourseSetpointToHeadingSetpoint(0.f, Vector2f(-12.f, 0.f), 10.f), 0.f, 1e-6f);

	struct MinAirspeed {
		Vector2f wind;
		float max, expected;
	} cases[] = {
		{Vector2f(12.f, 0.f), 20.f, 0.f},     // tailwind
		{Vector2f(-10.f, 0.f), 20.f, 15.f},   // headwind: 10 + 5
		{Vector2f(-10.f, 0.f), 12.f, 12.f},   // limited
		{Vector2f(0.f, 4.f), 20.f, sqrtf(41.f)},
	};

	for (const MinAirspeed &c : cases) {
		EXPECT_NEAR(mapper.getMinAirspeedForCurrentBearing(0.f, c.wind, c.max, 5.f), c.expected, 1e-5f) << c.max;
	}
}

TEST(AirspeedDirectionController, Output)
{
	AirspeedDirectionController c;
	c.setGain(0.5f);
	const float d = kPi / 180.f;
	struct Case {
		float heading_sp, heading, expected;
	} cases[] = {
		{30.f * d, 0.f, 0.5f * 15.f * 0.5f},
		{-30.f * d, 0.f, -0.5f * 15.f * 0.5f},
		{120.f * d, 0.f, 7.5f},       // beyond 90 degrees: full output towards the shorter turn
		{-120.f * d, 0.f, -7.5f},
		{170.f * d, -20.f * d, -7.5f},  // 190 degrees to the right is 170 to the left
		{0.5f, 0.5f, 0.f},
	};

	for (const Case &k : cases) {
		EXPECT_NEAR(c.controlHeading(k.heading_sp, k.heading, 15.f), k.expected, 1e-4f) << k.heading_sp;
	}
}

} // namespace
