// Range finder in the filter: terrain estimation, conditional and reference range height, loss, bad samples,
// the ground-clearance terrain and the terrain validity.
#include <gtest/gtest.h>

#include "aiding_test_helpers.h"

using namespace estimator;
using matrix::Quatf;
using matrix::Vector3f;

namespace
{

TEST(RangeHeightTest, ConditionalHoverAt3mMakesTheRangeTheHeightReferenceAndAClimbAbove5mStopsIt)
{
	RangeSim sim;
	sim.takeOffTo(3.f);
	sim.run(3.f);
	EXPECT_TRUE(sim.cs().flags.rng_terrain);
	EXPECT_TRUE(sim.cs().flags.rng_hgt);
	EXPECT_EQ(sim.ekf._height_sensor_ref, HeightSensor::RANGE);
	EXPECT_NEAR(sim.ekf.getHagl(), sim.trueHagl(), 0.1f);
	EXPECT_TRUE(sim.ekf.isTerrainValid());

	sim.climb(3.f);
	sim.run(1.f);
	EXPECT_FALSE(sim.cs().flags.rng_hgt);
	EXPECT_TRUE(sim.cs().flags.rng_terrain);
	EXPECT_EQ(sim.ekf._height_sensor_ref, HeightSensor::BARO);
	EXPECT_NEAR(sim.ekf.getHagl(), sim.trueHagl(), 0.2f);
}

// Conditional range aiding (EKF2_RNG_A_HMAX 5 m, EKF2_RNG_A_VMAX 1 m/s): it starts below 0.7 of both limits with
// a filtered test ratio below 0.01, and once active it holds up to the limits with a ratio below 1; the speed
// counts only with horizontal aiding.
TEST(RangeHeightTest, ConditionalRangeAidingStartsWithinSevenTenthsOfItsLimits)
{
	struct Case {
		bool active;
		float hagl;
		float speed;
		bool aided;
		float test_ratio;
		bool suitable;
	};
	const Case cases[] = {
		{false, 3.4f, 0.f, false, 0.f, true}, {false, 3.6f, 0.f, false, 0.f, false},
		{false, 1.f, 0.65f, true, 0.f, true}, {false, 1.f, 0.75f, true, 0.f, false}, {false, 1.f, 3.f, false, 0.f, true},
		{false, 1.f, 0.f, false, 0.009f, true}, {false, 1.f, 0.f, false, -0.011f, false},
		{true, 4.9f, 0.f, false, 0.f, true}, {true, 5.1f, 0.f, false, 0.f, false},
		{true, 1.f, 0.95f, true, 0.f, true}, {true, 1.f, 1.05f, true, 0.f, false},
		{true, 1.f, 0.f, false, 0.99f, true}, {true, 1.f, 0.f, false, 1.01f, false},
	};

	for (const Case &c : cases) {
		EkfTestable ekf;
		ekf._control_status.flags.rng_hgt = c.active;
		ekf._control_status.flags.gnss_vel = c.aided;
		ekf._gpos = LatLonAlt(0.8, 0.15, 0.f);
		ekf._state.terrain = c.hagl;
		ekf._state.vel = Vector3f(0.6f * c.speed, -0.8f * c.speed, 0.f);
		ekf._aid_src_rng_hgt.test_ratio_filtered = c.test_ratio;
		EXPECT_EQ(ekf.isConditionalRangeAidSuitable(), c.suitable)
				<< c.active << " " << c.hagl << " " << c.speed << " " << c.aided << " " << c.test_ratio;
	}
}

TEST(RangeHeightTest, AsReferenceTheRangeSetsTheAltitudeAndItsLossFallsBackToTheBaro)
{
	RangeSim sim(static_cast<int32_t>(HeightSensor::RANGE), RngCtrl::ENABLED);
	sim.ground = 100.f;
	sim.takeOffTo(3.f);

	EXPECT_TRUE(sim.cs().flags.rng_hgt);
	EXPECT_FALSE(sim.cs().flags.rng_terrain);
	EXPECT_TRUE(sim.ekf._information_events.flags.reset_hgt_to_rng);
	EXPECT_EQ(sim.ekf._height_sensor_ref, HeightSensor::RANGE);
	// the ground is the height datum
	EXPECT_NEAR(sim.ekf._gpos.altitude(), 3.f, 0.1f);
	EXPECT_NEAR(sim.ekf.getHagl(), 3.f, 0.1f);
	EXPECT_NEAR(sim.ekf.state().terrain, 0.f, 0.1f);

	sim.send_range = false;
	sim.run(0.35f);
	EXPECT_TRUE(sim.cs().flags.rng_hgt);
	sim.run(0.1f);
	EXPECT_FALSE(sim.cs().flags.rng_hgt);
	EXPECT_EQ(sim.ekf._height_sensor_ref, HeightSensor::BARO);
	EXPECT_TRUE(sim.cs().flags.baro_hgt);
}

TEST(RangeHeightTest, TheTerrainFollowsAOneMetreStepWithinASecond)
{
	for (float height : {1.5f, 3.f, 5.f}) {
		SCOPED_TRACE(height);
		RangeSim sim;
		sim.ekf._params.ekf2_rng_a_hmax = 0.5f;   // terrain only
		sim.takeOffTo(height);
		// flying over the step: a fixed-wing always moves over the ground
		sim.fixed_wing = true;
		sim.run(2.f);
		EXPECT_TRUE(sim.cs().flags.rng_terrain);
		EXPECT_FALSE(sim.cs().flags.rng_hgt);
		const float alt_before = sim.ekf._gpos.altitude();

		sim.ground = 1.f;
		sim.run(1.f);
		EXPECT_NEAR(sim.ekf.getHagl(), sim.trueHagl(), 0.1f);
		// the step went into the terrain, not the altitude
		EXPECT_NEAR(sim.ekf._gpos.altitude(), alt_before, 0.3f);
		EXPECT_TRUE(sim.ekf.isTerrainValid());
	}
}

TEST(RangeHeightTest, BadRangesAreNeverFused)
{
	for (float range : {NAN, INFINITY, -INFINITY, -1.f, 0.f, 0.05f, 30.f}) {
		SCOPED_TRACE(range);
		RangeSim sim;
		// in the air: on the ground at rest any reading stands for the ground clearance
		sim.send_range = false;
		sim.takeOffTo(3.f);
		sim.send_range = true;
		sim.replace_range = true;
		sim.range = range;
		sim.run(6.f);

		EXPECT_FALSE(sim.cs().flags.rng_terrain);
		EXPECT_FALSE(sim.cs().flags.rng_hgt);
		EXPECT_EQ(sim.ekf.aid_src_rng_hgt().time_last_fuse, 0u);
		EXPECT_EQ(sim.ekf._time_last_terrain_fuse, 0u);
		EXPECT_FALSE(sim.ekf.isTerrainValid());

		for (unsigned i = 0; i < State::size; i++) {
			ASSERT_TRUE(std::isfinite(sim.ekf.P(i, i)));
		}

		EXPECT_TRUE(std::isfinite(sim.ekf.state().terrain));
		EXPECT_TRUE(std::isfinite(sim.ekf._gpos.altitude()));
	}
}

TEST(RangeHeightTest, OnTheGroundAtRestAReadingBelowTheMinimumIsTheGroundClearance)
{
	RangeSim sim;
	sim.ekf._params.ekf2_min_rng = 0.05f;
	sim.alt = 0.05f;
	sim.in_air = false;
	sim.replace_range = true;
	sim.range = 0.02f;
	sim.run(4.f);
	EXPECT_TRUE(sim.cs().flags.rng_terrain);
	EXPECT_NEAR(sim.ekf.aid_src_rng_hgt().observation, 0.05f, 1e-6f);
	EXPECT_NEAR(sim.ekf.getHagl(), 0.05f, 0.02f);
}

TEST(RangeHeightTest, WithoutRangeTheTerrainIsTheGroundClearanceOnTheGroundAndAtTakeoff)
{
	RangeSim sim;
	sim.ekf._params.ekf2_min_rng = 0.2f;
	sim.send_range = false;
	sim.in_air = false;
	sim.run(3.f);
	EXPECT_NEAR(sim.ekf.getHagl(), 0.2f, 1e-4f);
	EXPECT_NEAR(sim.ekf.getStateVariance(State::terrain.idx), 0.04f, 1e-5f);

	// off by 5 m just before the first update in the air
	sim.run(0.095f);
	sim.ekf._state.terrain += 5.f;
	sim.in_air = true;

	while (!sim.cs().flags.in_air) {
		sim.run(0.005f);
	}

	EXPECT_NEAR(sim.ekf.getHagl(), 0.2f, 1e-3f);
}

TEST(TerrainValidityTest, TheHaglVarianceLimitIsATenthOfTheHeightOrHalfAMetre)
{
	struct Case {
		float hagl;
		float stddev;
		bool was_valid;
		bool valid;
	};
	const Case cases[] {
		{20.f, 1.9f, true, true},
		{20.f, 2.1f, true, false},
		{3.f, 0.45f, true, true},
		{3.f, 0.55f, true, false},
		{-0.5f, 0.1f, true, false},   // below the ground
		{3.f, 0.55f, false, true},    // a recent range fusion makes it valid whatever the variance
	};

	for (const Case &c : cases) {
		RangeEkf ekf;
		ekf.init(1000000);
		ekf._time_delayed_us = 2000000;
		ekf._time_last_terrain_fuse = 1900000;
		ekf._aid_src_rng_hgt.time_last_fuse = 1900000;
		ekf._control_status.flags.rng_terrain = true;
		ekf._terrain_valid = c.was_valid;
		ekf.P.setZero();
		ekf.P(State::terrain.idx, State::terrain.idx) = c.stddev * c.stddev;
		ekf._state.terrain = c.hagl - ekf._gpos.altitude();
		ekf.updateTerrainValidity();
		EXPECT_EQ(ekf.isTerrainValid(), c.valid) << c.hagl << " " << c.stddev << " " << c.was_valid;
	}

	// never fused: never valid
	RangeEkf ekf;
	ekf.init(1000000);
	ekf._control_status.flags.rng_terrain = true;
	ekf.updateTerrainValidity();
	EXPECT_FALSE(ekf.isTerrainValid());
}

// A not yet valid terrain becomes valid with a range (or, within its variance limit, a flow) fusion of the last
// 5 s.
TEST(TerrainValidityTest, ARecentRangeOrFlowFusionOfTheLastFiveSecondsValidatesTheTerrain)
{
	struct Case {
		bool flow;
		uint64_t age_us;
		float stddev;
		bool valid;
	};
	const Case cases[] {{false, 4990000, 2.f, true}, {false, 5010000, 2.f, false}, {true, 4990000, 0.2f, true},
		{true, 5010000, 0.2f, false}, {true, 1000000, 2.f, false}};

	for (const Case &c : cases) {
		RangeEkf ekf;
		ekf.init(1000000);
		ekf._time_delayed_us = 10000000;
		ekf._time_last_terrain_fuse = 9900000;
		ekf._control_status.flags.rng_terrain = !c.flow;
		ekf._control_status.flags.opt_flow_terrain = c.flow;
		const uint64_t last_fuse = ekf._time_delayed_us - c.age_us;
		ekf._aid_src_optical_flow.time_last_fuse = c.flow ? last_fuse : 0;
		ekf._aid_src_rng_hgt.time_last_fuse = c.flow ? 0 : last_fuse;
		ekf.P.setZero();
		ekf.P(State::terrain.idx, State::terrain.idx) = c.stddev * c.stddev;
		ekf._state.terrain = 3.f - ekf._gpos.altitude();
		ekf.updateTerrainValidity();
		EXPECT_EQ(ekf.isTerrainValid(), c.valid) << c.flow << " " << c.age_us << " " << c.stddev;
	}
}

// On the ground without terrain aiding the terrain is set to the ground clearance EKF2_MIN_RNG once no terrain
// fusion happened for a second.
TEST(TerrainValidityTest, OnTheGroundTheTerrainIsResetOneSecondAfterItsLastFusion)
{
	for (uint64_t age_us : {990000u, 1010000u}) {
		RangeEkf ekf;
		ekf.init(1000000);
		ekf._params.ekf2_min_rng = 0.2f;
		ekf._time_delayed_us = 10000000;
		ekf._time_last_terrain_fuse = ekf._time_delayed_us - age_us;
		ekf._gpos = LatLonAlt(0.8, 0.15, 100.f);
		ekf._state.terrain = -95.f;
		ekf._control_status.flags.in_air = false;
		ekf.controlTerrainFakeFusion();
		EXPECT_NEAR(ekf.getHagl(), age_us > 1000000 ? 0.2f : 5.f, 1e-4f) << age_us;
	}
}

} // namespace
