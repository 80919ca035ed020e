// The landing target estimator: one axis's filter against hand-worked figures, then the estimator fed
// through its topics on the virtual clock: the beacon's ray turned by the sensor's and the vehicle's
// rotation, initialisation, the gate, the loss after 2 s, reports that give no position.

#include <gtest/gtest.h>

#include "KalmanFilter.h"
#include "LandingTargetEstimator.h"

#include <bus_reset_test.h>
#include <kav_os/time.h>
#include <lib/parameters/test_support/param_test_helpers.h>

#include <math.h>
#include <memory>

using landing_target_estimator::KalmanFilter;
using landing_target_estimator::LandingTargetEstimator;

extern "C" int landing_target_estimator_main(int argc, char *argv[]);

// Checks both steps with a covariance that gains an off-diagonal term in predict(), since only
// that term lets a position measurement correct the velocity.
TEST(LandingTargetKalmanFilter, PredictAndUpdateByHand)
{
	KalmanFilter f;
	f.init(1.f, 2.f, 0.1f, 0.1f);
	f.predict(0.5f, 1.f, 10.f);
	float pos, vel, pv, vv;
	f.getState(pos, vel);
	f.getCovariance(pv, vv);
	EXPECT_FLOAT_EQ(pos, 2.125f);   // 1 + 2 * 0.5 + 0.125 * 1
	EXPECT_FLOAT_EQ(vel, 2.5f);
	EXPECT_FLOAT_EQ(pv, 0.28125f);  // 0.1 + 0.25 * 0.1 + 0.015625 * 10
	EXPECT_FLOAT_EQ(vv, 2.6f);      // 0.1 + 0.25 * 10

	ASSERT_TRUE(f.update(2.5f, 0.1f));
	float innov, innov_cov;
	f.getInnovations(innov, innov_cov);
	EXPECT_FLOAT_EQ(innov, 0.375f);
	EXPECT_FLOAT_EQ(innov_cov, 0.38125f);
	f.getState(pos, vel);
	f.getCovariance(pv, vv);
	// The cross term is 0.5 * 0.1 + 0.0625 * 10 = 0.675, so K = (0.28125, 0.675) / 0.38125 =
	// (0.7377, 1.7705) and the position is 2.125 + 0.7377 * 0.375.
	EXPECT_NEAR(pos, 2.401639f, 1e-5f);
	EXPECT_NEAR(vel, 3.163934f, 1e-5f);
	EXPECT_NEAR(pv, 0.0737705f, 1e-6f);
	// 2.6 - 1.7705 * 0.675: the velocity variance shrinks through the cross term.
	EXPECT_NEAR(vv, 1.404918f, 1e-5f);
}

TEST(LandingTargetKalmanFilter, GateAtTheNinetyFivePercentBound)
{
	// S = 1: a residual of 1.959 passes, 1.960 (1.96^2 = 3.8416) is rejected and leaves the state
	for (const auto &c : {std::pair<float, bool>{1.959f, true}, {1.961f, false}, {-1.961f, false}, {NAN, false}}) {
		// A new filter for each case, so an accepted residual cannot shift the state the next one
		// is measured against.
		KalmanFilter f;
		f.init(0.f, 0.f, 0.5f, 1.f);
		// S is 0.5 + 0.5; 1.959 squared is 3.8377 and 1.961 squared is 3.8455, either side of
		// 3.84, and NAN fails because its comparison is false.
		EXPECT_EQ(f.update(c.first, 0.5f), c.second) << c.first;
		float pos, vel;
		f.getState(pos, vel);

		if (!c.second) {
			EXPECT_EQ(pos, 0.f);
		}
	}
}

namespace
{

// Publishes the vehicle's topics and beacon reports, steps the estimator by hand and reads back
// what it publishes. A test calls start() first, as step() dereferences _estimator.
class LandingTargetEstimatorTest : public testing::Test
{
protected:
	static void SetUpTestSuite() { param_test::start(); }

	void SetUp() override
	{
		vidi_test::reset_bus();
		param_test::reset_store();
		_pose_sub = std::make_unique<vIDI::Subscription>(ORB_ID(landing_target_pose));
		_innov_sub = std::make_unique<vIDI::Subscription>(ORB_ID(landing_target_innovations));
		_lpos.xy_valid = true;
		_lpos.v_xy_valid = true;
		_lpos.x = 1.f;
		_lpos.y = 2.f;
		_lpos.z = -10.f;
		_lpos.vx = 0.5f;
		_lpos.vy = -0.25f;
		_lpos.dist_bottom = 10.f;
		_lpos.dist_bottom_valid = true;
		// Identity attitude, so the vehicle's axes match the local ones and the acceleration below
		// has no horizontal part to predict with.
		_att.q[0] = 1.f;
		_acc.xyz[2] = -9.81f;
	}

	void TearDown() override { param_test::reset_store(); }

	// One 20 ms cycle: the vehicle's topics, a report when asked, the estimator's step.
	void step(bool report, float pos_x = 0.1f, float pos_y = 0.2f)
	{
		const hrt_abstime now = hrt_absolute_time();
		_lpos.timestamp = _att.timestamp = _acc.timestamp = now;
		_lpos_pub.publish(_lpos);
		_att_pub.publish(_att);
		_acc_pub.publish(_acc);

		if (report) {
			irlock_report_s r{};
			r.timestamp = now;
			r.pos_x = pos_x;
			r.pos_y = pos_y;
			_irlock_pub.publish(r);
		}

		_estimator->update();
		kav_usleep(20000);
	}

	// Replaces an earlier estimator, which drops its track and makes the constructor read the
	// parameters again.
	void start() { _estimator = std::make_unique<LandingTargetEstimator>(); }

	bool pose(landing_target_pose_s &p) { return _pose_sub->update(&p); }

	std::unique_ptr<LandingTargetEstimator> _estimator;
	vehicle_local_position_s _lpos{};
	vehicle_attitude_s _att{};
	vehicle_acceleration_s _acc{};
	vIDI::Publication<vehicle_local_position_s> _lpos_pub{ORB_ID(vehicle_local_position)};
	vIDI::Publication<vehicle_attitude_s> _att_pub{ORB_ID(vehicle_attitude)};
	vIDI::Publication<vehicle_acceleration_s> _acc_pub{ORB_ID(vehicle_acceleration)};
	vIDI::Publication<irlock_report_s> _irlock_pub{ORB_ID(irlock_report)};
	std::unique_ptr<vIDI::Subscription> _pose_sub;
	std::unique_ptr<vIDI::Subscription> _innov_sub;
};

} // namespace

TEST_F(LandingTargetEstimatorTest, RayTurnedScaledByHeightAndFiltered)
{
	start();
	landing_target_pose_s p{};
	step(true);
	EXPECT_FALSE(pose(p)) << "the first report initialises only";

	// sensor yawed 90 deg: (0.1, 0.2, 1) -> (-0.2, 0.1, 1); 10 m down: 2 m behind, 1 m to the right
	step(true);
	ASSERT_TRUE(pose(p));
	// The prediction alone shifts x by -0.5 * 0.02 = -0.01 m, inside the tolerance.
	EXPECT_NEAR(p.x_rel, -2.f, 0.02f);
	EXPECT_NEAR(p.y_rel, 1.f, 0.02f);
	EXPECT_FLOAT_EQ(p.z_rel, 10.f);
	EXPECT_NEAR(p.x_abs, -1.f, 0.02f);
	EXPECT_NEAR(p.y_abs, 3.f, 0.02f);
	EXPECT_FLOAT_EQ(p.z_abs, 0.f);
	EXPECT_TRUE(p.abs_pos_valid && p.rel_pos_valid && p.rel_vel_valid);
	EXPECT_FALSE(p.is_static || p.rel_vel_ekf2_valid);
	EXPECT_NEAR(p.vx_rel, -0.5f, 0.05f) << "initialised with the vehicle's negated velocity";
	EXPECT_NEAR(p.vy_rel, 0.25f, 0.05f);
	EXPECT_GT(p.cov_x_rel, 0.f);

	// a stationary target: its velocity may be fused by the state estimator
	param_test::set_int("LTEST_MODE", 1);
	start();
	step(true);
	// Needed again, since a new estimator spends its first usable report on initialisation.
	step(true);
	ASSERT_TRUE(pose(p));
	EXPECT_TRUE(p.is_static && p.rel_vel_ekf2_valid);
}

TEST_F(LandingTargetEstimatorTest, ARejectedJumpPublishesInnovationsOnly)
{
	start();
	step(true);
	step(true);
	landing_target_pose_s p{};
	ASSERT_TRUE(pose(p));
	landing_target_innovations_s innov{};
	// Both samples are consumed by now, so the checks below see only what the jump publishes.
	ASSERT_TRUE(_innov_sub->update(&innov));

	// The ray turns to (-0.6, 0.1, 1), placing x at -6 against a track near -2, while y stays at
	// 1.
	step(true, 0.1f, 0.6f);   // 4 m jump in x
	EXPECT_FALSE(pose(p));
	ASSERT_TRUE(_innov_sub->update(&innov));
	EXPECT_NEAR(innov.innov_x, -4.f, 0.1f);
	EXPECT_GT(innov.innov_x * innov.innov_x / innov.innov_cov_x, 3.84f);

	// The jump did not correct x, so the usual measurement still fits.
	step(true);
	EXPECT_TRUE(pose(p)) << "back on the track";
}

TEST_F(LandingTargetEstimatorTest, LostAfterTwoSecondsAndReinitialised)
{
	start();
	step(true);
	step(true);
	landing_target_pose_s p{};
	ASSERT_TRUE(pose(p));

	// The 100th quiet cycle is exactly 2 s after the last accepted report, which is not yet a
	// loss; the 101st, at 2.02 s, is.
	for (int i = 0; i < 101; ++i) {
		step(false);
	}

	// A velocity unlike the old track's shows that the filters were initialised again rather than
	// corrected: the new vx_rel is 3.
	_lpos.vx = -3.f;
	step(true, 0.f, 0.f);
	EXPECT_FALSE(pose(p)) << "re-initialised, nothing published";
	step(true, 0.f, 0.f);
	ASSERT_TRUE(pose(p));
	EXPECT_NEAR(p.x_rel, 0.f, 0.05f);
	EXPECT_NEAR(p.vx_rel, 3.f, 0.2f);
}

TEST_F(LandingTargetEstimatorTest, AReportWithoutAPositionIsNotFused)
{
	start();
	const struct {
		bool dist_valid;
		float pos_x;
	} cases[] = {{false, 0.1f}, {true, NAN}};

	for (const auto &c : cases) {
		_lpos.dist_bottom_valid = c.dist_valid;
		step(true, c.pos_x);
		// A single usable report would only initialise and publish nothing, so it takes two to
		// show that neither was used.
		step(true, c.pos_x);
		landing_target_pose_s p{};
		EXPECT_FALSE(pose(p));
	}

	// attitude rolled so the ray runs along the ground: no position either
	_lpos.dist_bottom_valid = true;
	_att.q[0] = sqrtf(0.5f);
	_att.q[2] = sqrtf(0.5f);   // pitch 90 deg: (x, y, 1) -> (1, y, -x)
	// The centred ray (0, 0, 1) becomes (1, 0, 0), whose z falls under the 1e-6 limit.
	step(true, 0.f, 0.f);
	step(true, 0.f, 0.f);
	landing_target_pose_s p{};
	EXPECT_FALSE(pose(p));

	// then a good one initialises, the next publishes
	_att.q[0] = 1.f;
	_att.q[2] = 0.f;
	step(true);
	EXPECT_FALSE(pose(p));
	step(true);
	EXPECT_TRUE(pose(p));
}

TEST(LandingTargetEstimatorCommand, Verbs)
{
	// There is no fixture here, and the task's estimator reads parameters in its constructor.
	param_test::start();
	char name[] = "landing_target_estimator";
	char start[] = "start", stop[] = "stop", status[] = "status", bad[] = "go";
	char *argv_bad[] = {name, bad, nullptr};
	char *argv_none[] = {name, nullptr};
	EXPECT_EQ(landing_target_estimator_main(2, argv_bad), 1);
	EXPECT_EQ(landing_target_estimator_main(1, argv_none), 1);
	char *argv_start[] = {name, start, nullptr};
	char *argv_stop[] = {name, stop, nullptr};
	char *argv_status[] = {name, status, nullptr};
	EXPECT_EQ(landing_target_estimator_main(2, argv_start), 0);
	EXPECT_EQ(landing_target_estimator_main(2, argv_status), 0);
	EXPECT_EQ(landing_target_estimator_main(2, argv_stop), 0);
	// stop does not wait, so this gives the task time to leave its 20 ms loop and clear the
	// running flag.
	kav_usleep(100000);
	EXPECT_EQ(landing_target_estimator_main(2, argv_stop), 0);   // not running: a warning
}
