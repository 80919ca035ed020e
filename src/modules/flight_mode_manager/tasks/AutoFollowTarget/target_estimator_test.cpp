// The follow-target estimator on its work queue: gains from FLW_TGT_RS, which reports it fuses, staleness,
// invalid reports and the local position it needs.

#include <gtest/gtest.h>

#include "TargetEstimator.hpp"
#include "../../test_geo.hpp"

#include <driver_test_helpers.h>
#include <kav_os/time.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <vidi/Publication.hpp>
#include <vidi/Subscription.hpp>

#include <cmath>
#include <memory>

using namespace fmm_test;

namespace
{
class TargetEstimatorTest : public testing::Test
{
protected:
	static void SetUpTestSuite() { param_test::start(); }

	void TearDown() override
	{
		_estimator.reset();
		driver_test::release_topics({ORB_ID(follow_target), ORB_ID(follow_target_estimator), ORB_ID(vehicle_local_position)});
		param_test::reset_store();
	}

	void start(float responsiveness)
	{
		param_set_no_notification(param_find("FLW_TGT_RS"), &responsiveness);
		_estimator = std::make_unique<TargetEstimator>();
		ASSERT_TRUE(_estimator->Start());
	}

	void publishLocalPosition()
	{
		vehicle_local_position_s lpos{};
		lpos.timestamp = hrt_absolute_time();
		lpos.ref_lat = kOriginLat;
		lpos.ref_lon = kOriginLon;
		lpos.ref_alt = kOriginAlt;
		lpos.xy_global = lpos.z_global = true;
		_lpos_pub.publish(lpos);
	}

	// A report of the target north and east of the origin, height up.
	void report(double north, double east, float height, float vx = 0.f, float vy = 0.f, float vz = 0.f)
	{
		follow_target_s target{};
		target.timestamp = hrt_absolute_time();
		target.lat = latOf(north);
		target.lon = lonOf(east);
		target.alt = kOriginAlt + height;
		target.vx = vx;
		target.vy = vy;
		target.vz = vz;
		_target_pub.publish(target);
	}

	// Time passing with the vehicle's position at 50 Hz.
	void run(float seconds)
	{
		for (int i = 0; i < int(lroundf(seconds * 50.f)); i++) {
			publishLocalPosition();
			kav_usleep(20000);
		}
	}

	follow_target_estimator_s estimate()
	{
		follow_target_estimator_s e{};
		vIDI::Subscription sub{ORB_ID(follow_target_estimator)};
		sub.copy(&e);
		return e;
	}

	std::unique_ptr<TargetEstimator> _estimator;
	vIDI::Publication<vehicle_local_position_s> _lpos_pub{ORB_ID(vehicle_local_position)};
	vIDI::Publication<follow_target_s> _target_pub{ORB_ID(follow_target)};
};

TEST_F(TargetEstimatorTest, GainsFromResponsiveness)
{
	struct Case {
		float responsiveness;
		float G_p, H_p, K_p, G_v, H_v;
	} cases[] = {
		{1.f, 0.f, 0.f, 0.f, .19f, .01f},
		{2.f, 0.f, 0.f, 0.f, .19f, .01f},                                   // clamped to 1
		{.125f, .875f, .5625f, .0625f, .7975f, .3025f},                       // b = 0.5
		{0.f, .9f, .630596f, .0769269f, .825491f, .339023f},                 // clamped to 0.1
	};

	for (const Case &c : cases) {
		start(c.responsiveness);
		run(.1f);
		const filter_gains_s &g = _estimator->gains();
		EXPECT_NEAR(g.G_p, c.G_p, 1e-5f) << c.responsiveness;
		EXPECT_NEAR(g.H_p, c.H_p, 1e-5f) << c.responsiveness;
		EXPECT_NEAR(g.K_p, c.K_p, 1e-5f) << c.responsiveness;
		EXPECT_NEAR(g.G_v, c.G_v, 1e-5f) << c.responsiveness;
		EXPECT_NEAR(g.H_v, c.H_v, 1e-5f) << c.responsiveness;
		_estimator.reset();
	}
}

// With FLW_TGT_RS 1 a position report moves nothing; a velocity report enters with G_v 0.19.
TEST_F(TargetEstimatorTest, LeastResponsiveTakesOnlyVelocity)
{
	start(1.f);
	run(.1f);
	report(10., 5., 2.f);
	run(.2f);
	follow_target_estimator_s e = estimate();
	ASSERT_TRUE(e.valid);
	EXPECT_NEAR(e.pos_est[0], 10.f, .01f);
	EXPECT_NEAR(e.pos_est[1], 5.f, .01f);
	EXPECT_NEAR(e.pos_est[2], -2.f, .01f);
	EXPECT_NEAR(e.lat_est, latOf(10.), 1e-7);
	EXPECT_NEAR(e.alt_est, 490.f, .01f);

	report(12., 5., 2.f, 1.f, 0.f, 0.f);
	kav_usleep(15000);
	e = estimate();
	EXPECT_NEAR(e.vel_est[0], .19f, .01f) << "velocity (vx, vy, vz)";
	EXPECT_NEAR(e.vel_est[1], 0.f, 1e-4f);
	EXPECT_LT(e.pos_est[0], 10.1f) << "the position report has no weight";
}

// Unchanged position reports are fused only every 1 s; a moving target's prediction shows which were.
TEST_F(TargetEstimatorTest, UnchangedPositionFusedAfterTwiceTheInterval)
{
	start(.1f);
	run(1.1f);   // the first report is fused when it comes more than 1 s after boot
	report(0., 0., 0.f, 1.f, 0.f, 0.f);
	run(.6f);
	report(0., 0., 0.f, 1.f, 0.f, 0.f);
	run(.02f);
	EXPECT_GT(estimate().pos_est[0], .55f) << "not fused at 0.6 s";
	run(.48f);
	report(0., 0., 0.f, 1.f, 0.f, 0.f);
	run(.02f);
	EXPECT_LT(estimate().pos_est[0], .5f) << "fused at 1.1 s";
}

TEST_F(TargetEstimatorTest, StaleAfterThreeSecondsHoldsThePosition)
{
	start(.1f);
	run(.1f);
	report(0., 0., 0.f, 2.f, 0.f, 0.f);
	run(2.9f);
	follow_target_estimator_s e = estimate();
	EXPECT_FALSE(e.stale);
	EXPECT_GT(e.pos_est[0], 5.f);
	run(.2f);
	e = estimate();
	EXPECT_TRUE(e.stale);
	EXPECT_TRUE(e.valid);
	const float held = e.pos_est[0];
	run(1.f);
	EXPECT_FLOAT_EQ(estimate().pos_est[0], held);
	EXPECT_FLOAT_EQ(estimate().vel_est[0], 0.f);
}

// A report without a position ends the estimate, first or later; a good one starts it again.
TEST_F(TargetEstimatorTest, NanReportMakesTheEstimateInvalid)
{
	for (bool first : {true, false}) {
		start(.1f);
		run(.1f);

		if (!first) {
			report(0., 0., 0.f);
			run(.2f);
			ASSERT_TRUE(estimate().valid);
		}

		follow_target_s bad{};
		bad.timestamp = hrt_absolute_time();
		bad.lat = NAN;
		bad.lon = lonOf(0.);
		_target_pub.publish(bad);
		run(.1f);
		EXPECT_FALSE(estimate().valid) << first;
		EXPECT_TRUE(std::isnan(estimate().pos_est[0])) << first;

		report(3., 0., 0.f);
		run(.1f);
		EXPECT_TRUE(estimate().valid) << first;
		EXPECT_NEAR(estimate().pos_est[0], 3.f, .01f) << first;
		_estimator.reset();
	}
}

TEST_F(TargetEstimatorTest, NoReportsBeforeALocalPosition)
{
	start(.1f);
	kav_usleep(100000);
	report(0., 0., 0.f);
	kav_usleep(100000);
	EXPECT_FALSE(estimate().valid);
	EXPECT_EQ(estimate().fusion_count, 0u);
}

// A report farther from the prediction than max(10 m, 2 MPC_XY_VEL_MAX dt) is not taken.
TEST_F(TargetEstimatorTest, FarReportNotFused)
{
	start(.1f);
	run(.1f);
	report(0., 0., 0.f);
	run(.6f);
	report(30., 0., 0.f);   // 30 m in 0.6 s: beyond the 14.4 m gate
	run(.1f);
	EXPECT_NEAR(estimate().pos_est[0], 0.f, .01f);
	run(.8f);
	report(30., 0., 0.f);   // 1.5 s since the last fusion: a 36 m gate
	run(.1f);
	EXPECT_GT(estimate().pos_est[0], 20.f);
}
} // namespace
