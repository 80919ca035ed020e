// mc_hover_thrust_estimator: in hover on the rigid-body model with the whole cascade the estimate
// converges to the true hover thrust and becomes valid while the altitude holds; the filter's
// update, gate and ranges; invalidation on a gap; commands.

#include <gtest/gtest.h>

#include "MulticopterHoverThrustEstimator.hpp"

#include <closed_loop.hpp>
#include <kav_os/time.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <module_command.hpp>
#include <vehicle_inputs.hpp>
#include <vidi/topics/trajectory_setpoint.h>
#include <kav_os/time.h>

#include <cmath>
#include <string>
#include <vector>

extern "C" int mc_hover_thrust_estimator_main(int argc, char *argv[]);
extern "C" int mc_pos_control_main(int argc, char *argv[]);
extern "C" int mc_att_control_main(int argc, char *argv[]);
extern "C" int mc_rate_control_main(int argc, char *argv[]);

namespace
{

// Runs one command of the estimator as a shell would and returns its exit code.
int hte(std::vector<std::string> args)
{
	return mc_model::runCommand(mc_hover_thrust_estimator_main, "mc_hover_thrust_estimator", args);
}

} // namespace

// Gives each test the vehicle inputs and publishers it needs and stops the whole cascade
// afterwards, whichever modules the test had started.
class HoverThrustEstimatorTest : public testing::Test
{
protected:
	static void SetUpTestSuite() { param_test::start(); }

	void TearDown() override
	{
		// The stop commands also go to modules that never ran; capture() keeps their output out of
		// the log.
		param_test::capture([] {
			hte({"stop"});
			mc_model::runCommand(mc_pos_control_main, "mc_pos_control", {"stop"});
			mc_model::runCommand(mc_att_control_main, "mc_att_control", {"stop"});
			mc_model::runCommand(mc_rate_control_main, "mc_rate_control", {"stop"});
		});
		param_test::reset_store();
	}

	void publishArmed(bool armed)
	{
		vehicle_status_s status{};
		status.arming_state = armed ? vehicle_status_s::ARMING_STATE_ARMED : vehicle_status_s::ARMING_STATE_DISARMED;
		status.vehicle_type = vehicle_status_s::VEHICLE_TYPE_ROTARY_WING;
		status.timestamp = hrt_absolute_time();
		_status_pub.publish(status);
	}

	mc_model::VehicleInputs _inputs;
	vIDI::Publication<vehicle_status_s> _status_pub{ORB_ID(vehicle_status)};
	vIDI::Publication<trajectory_setpoint_s> _traj_pub{ORB_ID(trajectory_setpoint)};
};

TEST_F(HoverThrustEstimatorTest, HoverEstimateConvergesWhileTheAltitudeHolds)
{
	int32_t throw_en = 1;
	param_set_no_notification(param_find("COM_THROW_EN"), &throw_en);
	param_test::capture([] {
		ASSERT_EQ(mc_model::runCommand(mc_rate_control_main, "mc_rate_control", {"start"}), 0);
		ASSERT_EQ(mc_model::runCommand(mc_att_control_main, "mc_att_control", {"start"}), 0);
		ASSERT_EQ(mc_model::runCommand(mc_pos_control_main, "mc_pos_control", {"start"}), 0);
	});
	mc_model::Vehicle vehicle;
	// Full thrust is chosen so that 0.45 of it equals the weight. The estimate starts from
	// MPC_THR_HOVER 0.5 and so has a real error of 0.05 to remove.
	vehicle.max_thrust = vehicle.mass * mc_model::kGravity / 0.45;   // hovers at 0.45
	mc_model::ClosedLoop loop(vehicle);
	loop.model.setPosition(Eigen::Vector3d(0.0, 0.0, -10.0));
	loop.model.setThrustState(-0.45);
	_inputs.publishLanded(false);
	_inputs.publishMode(true, false, true);
	publishArmed(true);

	trajectory_setpoint_s hold{};

	for (int i = 0; i < 3; i++) {
		// Only the position is commanded, 10 m up in a frame that points down; NAN marks the other
		// setpoints as not given.
		hold.position[i] = i == 2 ? -10.f : 0.f;
		hold.velocity[i] = hold.acceleration[i] = hold.jerk[i] = NAN;
	}

	hold.yaw = hold.yawspeed = NAN;

	int tick = 0;
	auto publish_hold = [&]() {
		// The setpoint is renewed every 16th tick with a new timestamp, so it stays current
		// through the run.
		if (tick++ % 16 == 0) {
			hold.timestamp = hrt_absolute_time();
			_traj_pub.publish(hold);
		}
	};

	// settled hover on MPC_THR_HOVER 0.5 and the velocity integrator, then the estimate is taken
	loop.run(10.0, [&](double) { publish_hold(); });
	// Started only after the 10 s of settling, so the altitude error measured below comes from
	// taking over the estimate, not from the initial transient.
	param_test::capture([] { ASSERT_EQ(hte({"start"}), 0); });
	vIDI::Subscription hte_sub{ORB_ID(hover_thrust_estimate)};
	hover_thrust_estimate_s estimate{};
	// Stays negative if the estimate never becomes valid, which the check for more than 2 s then
	// catches as well.
	double valid_at = -1.0;
	double worst_altitude_error = 0.0;
	const double t0 = loop.time();
	loop.run(15.0, [&](double t) {
		publish_hold();

		while (hte_sub.update(&estimate)) {
			if (estimate.valid && valid_at < 0.0) { valid_at = t - t0; }
		}

		worst_altitude_error = std::max(worst_altitude_error, std::abs(loop.model.position().z() + 10.0));
	});
	printf("valid after %.2f s, estimate %.4f, altitude error while taken %.3f m\n", valid_at, estimate.hover_thrust,
	       worst_altitude_error);
	ASSERT_GT(valid_at, 2.0) << "valid only 2 s after converging";
	EXPECT_TRUE(estimate.valid);
	EXPECT_NEAR(estimate.hover_thrust, 0.45f, 0.01f);
	EXPECT_LT(worst_altitude_error, 0.1);

	// estimates 1.5 s apart: one invalid message, then valid again only after 2 s
	loop.publish_local_position = false;
	// Longer than the 1 s the estimator accepts as a step, so the first position after the gap
	// revokes the validity.
	loop.run(1.5, [&](double) { publish_hold(); });
	loop.publish_local_position = true;
	int invalid = 0;
	// 1 s is shorter than the 2 s wait, so the estimate must still be invalid at the end of this
	// run.
	loop.run(1.0, [&](double) {
		publish_hold();

		while (hte_sub.update(&estimate)) {
			if (!estimate.valid) {
				invalid++;
				// The first invalid message is the one sent on the loss and holds NaN; later ones
				// come from fusions during the wait and hold numbers.
				EXPECT_TRUE(std::isnan(estimate.hover_thrust) || invalid > 1);
			}
		}
	});
	EXPECT_GE(invalid, 1);
	EXPECT_FALSE(estimate.valid);
}

TEST_F(HoverThrustEstimatorTest, FilterConvergesRejectsOutliersAndRanges)
{
	ZeroOrderHoverThrustEkf ekf;
	ekf.setHoverThrust(0.5f);
	ekf.setMinHoverThrust(0.3f);
	ekf.setMaxHoverThrust(0.7f);
	ekf.setProcessNoiseStdDev(0.0036f);

	// hovering at 0.45: no vertical acceleration at thrust 0.45
	for (int i = 0; i < 1000; i++) {
		// At the starting estimate of 0.5 a thrust of 0.45 predicts 9.80665 * (0.45 / 0.5 - 1) =
		// -0.98 m/s^2. The measured 0 contradicts that and pulls the estimate down until the two
		// agree at 0.45.
		ekf.predict(0.01f);
		ekf.fuseAccZ(0.f, 0.45f);
	}

	EXPECT_NEAR(ekf.getHoverThrustEstimate(), 0.45f, 1e-3f);
	EXPECT_LT(ekf.getHoverThrustEstimateVar(), 0.001f);

	// an outlier beyond the gate leaves the estimate
	const float before = ekf.getHoverThrustEstimate();
	ekf.predict(0.01f);
	ekf.fuseAccZ(100.f, 0.45f);
	EXPECT_GE(ekf.getInnovationTestRatio(), 1.f);
	// Compared exactly, since a rejected measurement must not move the estimate at all.
	EXPECT_EQ(ekf.getHoverThrustEstimate(), before);

	// limited to the allowed range
	for (int i = 0; i < 3000; i++) {
		// Zero acceleration at 0.9 asks for an estimate of 0.9, so only the upper limit holds it
		// at 0.7.
		ekf.predict(0.01f);
		ekf.fuseAccZ(0.f, 0.9f);
	}

	EXPECT_LE(ekf.getHoverThrustEstimate(), 0.7f);
}

// Publishes the estimator's inputs by hand with chosen ages. A message on the output topic means a
// fusion, because the run is too short for validity and so no loss of it can be published.
TEST_F(HoverThrustEstimatorTest, NoFusionBelowOneMetreOrWithStaleThrust)
{
	param_test::capture([] { ASSERT_EQ(hte({"start"}), 0); });
	publishArmed(true);
	_inputs.publishLanded(false);
	vIDI::Publication<vehicle_local_position_s> lpos_pub{ORB_ID(vehicle_local_position)};
	vIDI::Publication<vehicle_thrust_setpoint_s> thrust_pub{ORB_ID(vehicle_thrust_setpoint)};
	vIDI::Publication<control_allocator_status_s> allocator_pub{ORB_ID(control_allocator_status)};
	vIDI::Publication<vehicle_attitude_s> attitude_pub{ORB_ID(vehicle_attitude)};
	vIDI::Subscription hte_sub{ORB_ID(hover_thrust_estimate)};
	struct Case {
		const char *name;
		float dist_bottom;
		uint32_t thrust_age_us, attitude_age_us;   // at the local position's update
		bool fused;
	};
	// The low case has to come first: one module serves all the cases, and once it has seen 5 m it
	// stays in the air. The ages lie on both sides of the 20 ms limit, and each input is made
	// stale alone.
	const Case cases[] = {
		{"never above 1 m", 0.8f, 0, 0, false},
		{"in the air, fresh thrust", 5.f, 0, 0, true},
		{"thrust setpoint and attitude 15 ms old", 5.f, 15000, 15000, true},
		{"thrust setpoint 30 ms old", 5.f, 30000, 0, false},
		{"attitude 30 ms old", 5.f, 0, 30000, false},
	};

	for (const Case &c : cases) {
		hover_thrust_estimate_s old;

		// Empties the queue, so that updated() at the end speaks for this case only.
		while (hte_sub.update(&old)) {}

		for (int i = 0; i < 20; i++) {
			const hrt_abstime now = hrt_absolute_time();
			vehicle_thrust_setpoint_s thrust{};
			thrust.xyz[2] = -0.5f;
			thrust.timestamp = now - c.thrust_age_us;
			thrust_pub.publish(thrust);
			// Zero unallocated thrust means that the whole setpoint was produced.
			control_allocator_status_s allocator{};
			allocator.timestamp = now;
			allocator_pub.publish(allocator);
			vehicle_attitude_s attitude{};
			attitude.q[0] = 1.f;
			attitude.timestamp = now - c.attitude_age_us;
			attitude_pub.publish(attitude);
			vehicle_local_position_s lpos{};
			lpos.dist_bottom = c.dist_bottom;
			// Published last because it wakes the estimator, which then finds the other inputs
			// already there.
			lpos.timestamp = hrt_absolute_time();
			lpos_pub.publish(lpos);
			// Lets the work queue run and spaces the positions by about 10 ms, well inside the
			// accepted step of 1 ms to 1 s.
			kav_usleep(10000);
		}

		EXPECT_EQ(hte_sub.updated(), c.fused) << c.name;
	}
}

// The measurement's noise grows with the speed beyond HTE_VXY_THR (10 m/s) and HTE_VZ_THR (2 m/s):
// scale (max(1, |vxy| - 10 + 1, |vz| - 2 + 1))^2, seen in the first fusion's innovation variance
// H^2 P + 5 scale, with H = -0.5 g / 0.5^2 and P = 0.1^2 of the reset filter.
TEST_F(HoverThrustEstimatorTest, MeasurementNoiseGrowsWithTheSpeedBeyondItsThresholds)
{
	// The pair 6 and 8 has a norm of exactly 10, still factor 1; 8.4 and 6.3 give 10.5, so 1.5^2 =
	// 2.25. In the last row the horizontal 1.5 and the vertical 3 do not add up: the larger gives
	// 9.
	const struct {
		float vx, vy, vz;
		float scale;
	} cases[] = {
		{0.f, 0.f, 0.f, 1.f}, {6.f, 8.f, 0.f, 1.f}, {8.4f, 6.3f, 0.f, 2.25f}, {14.f, 0.f, 0.f, 25.f},
		{0.f, 0.f, 2.f, 1.f}, {0.f, 0.f, -2.5f, 2.25f}, {10.5f, 0.f, 4.f, 9.f},
	};
	vIDI::Publication<vehicle_local_position_s> lpos_pub{ORB_ID(vehicle_local_position)};
	vIDI::Publication<vehicle_thrust_setpoint_s> thrust_pub{ORB_ID(vehicle_thrust_setpoint)};
	vIDI::Publication<control_allocator_status_s> allocator_pub{ORB_ID(control_allocator_status)};
	vIDI::Publication<vehicle_attitude_s> attitude_pub{ORB_ID(vehicle_attitude)};
	vIDI::Subscription hte_sub{ORB_ID(hover_thrust_estimate)};
	// About -19.61, so H^2 P is 3.85, and at scale 1 the innovation variance is about 8.85.
	const float h = -0.5f * 9.80665f / 0.25f;

	for (const auto &c : cases) {
		// Started anew for each case, since the expected value holds only for the initial
		// variance, which every fusion reduces.
		param_test::capture([] { ASSERT_EQ(hte({"start"}), 0); });
		publishArmed(true);
		_inputs.publishLanded(false);
		hover_thrust_estimate_s estimate{};
		bool fused = false;

		// Several rounds are allowed because the first position has no predecessor to give a
		// usable dt; the loop ends at the first fusion.
		for (int i = 0; i < 5 && !fused; i++) {
			vehicle_thrust_setpoint_s thrust{};
			thrust.xyz[2] = -0.5f;
			thrust.timestamp = hrt_absolute_time();
			thrust_pub.publish(thrust);
			control_allocator_status_s allocator{};
			allocator.timestamp = thrust.timestamp;
			allocator_pub.publish(allocator);
			vehicle_attitude_s attitude{};
			attitude.q[0] = 1.f;
			attitude.timestamp = thrust.timestamp;
			attitude_pub.publish(attitude);
			vehicle_local_position_s lpos{};
			lpos.dist_bottom = 5.f;
			lpos.vx = c.vx;
			lpos.vy = c.vy;
			lpos.vz = c.vz;
			lpos.az = -9.80665f;
			lpos.timestamp = hrt_absolute_time();
			lpos_pub.publish(lpos);
			kav_usleep(10000);
			fused = hte_sub.update(&estimate);
		}

		ASSERT_TRUE(fused) << c.vx << " " << c.vz;
		// Solves the variance for the scale: subtract H^2 P, then divide by the accelerometer
		// noise variance of 5 that reset() sets. The 1 % tolerance also covers the little process
		// noise the prediction adds.
		EXPECT_NEAR((estimate.accel_innov_var - h * h * 0.01f) / 5.f, c.scale, 0.01f * c.scale)
				<< c.vx << " " << c.vy << " " << c.vz;
		param_test::capture([] { hte({"stop"}); });
		// Gives the work queue time to carry out the stop before the next case starts the module
		// again.
		kav_usleep(10000);
	}
}

TEST_F(HoverThrustEstimatorTest, Commands)
{
	// The status command ends in the cycle counter's printout and the unknown word in
	// custom_command(); both texts are searched for below.
	const std::string out = param_test::capture([] {
		EXPECT_EQ(hte({"start"}), 0);
		EXPECT_EQ(hte({"status"}), 0);
		hte({"bogus"});
	});
	EXPECT_NE(out.find("mc_hover_thrust_estimator: cycle time"), std::string::npos) << out;
	EXPECT_NE(out.find("unknown command"), std::string::npos) << out;
}
