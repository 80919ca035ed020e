// Optical flow: prediction Jacobian against finite differences, measurement noise, start and fusion over a
// range-estimated terrain, bad samples and the tilt limit.
#include <gtest/gtest.h>

#include "aiding_test_helpers.h"

using namespace estimator;
using matrix::Eulerf;
using matrix::Quatf;
using matrix::Vector2f;
using matrix::Vector3f;

namespace
{

// Makes the flow functions and the gyro bias state accessible, so the tests can drive them without
// a running filter.
class FlowEkf : public EkfTestable
{
public:
	using Ekf::computeFlowPredAndH;
	using Ekf::predictFlow;
	using Ekf::calcOptFlowMeasVar;
	using Ekf::calcOptFlowBodyRateComp;
	using Ekf::_flow_gyro_bias;
	using Ekf::_ref_body_rate;
};

// The flow sensor's gyro bias against the IMU: a first-order filter with a gain of 0.01 per sample on the
// difference limited to 0.1 rad/s, per axis.
TEST(OpticalFlowTest, FlowGyroBiasLearnsTheLimitedDifferenceAtOnePercentPerSample)
{
	FlowEkf ekf;
	ekf._ref_body_rate = Vector3f(0.1f, 0.f, -0.2f);
	flowSample flow{};
	flow.gyro_rate = Vector3f(0.15f, 0.5f, -0.2f);      // differences 0.05, 0.5 (limited to 0.1), 0

	for (int n = 1; n <= 100; n++) {
		ekf.calcOptFlowBodyRateComp(flow);
		// Closed form of the filter from a zero start under a constant difference: after 100
		// samples 63 % is learned, 0.0317 and 0.0634 rad/s on the first two axes.
		const float gain = 1.f - powf(0.99f, float(n));
		EXPECT_NEAR(ekf._flow_gyro_bias(0), 0.05f * gain, 1e-6f) << n;
		EXPECT_NEAR(ekf._flow_gyro_bias(1), 0.1f * gain, 1e-6f) << n;
		EXPECT_EQ(ekf._flow_gyro_bias(2), 0.f) << n;
	}
}

TEST(OpticalFlowTest, FlowJacobianMatchesFiniteDifferences)
{
	FlowEkf ekf;
	ekf.initialiseCovariance();
	// A lever arm on all axes together with a tilted attitude brings the rotation and height terms
	// of the Jacobian into play.
	ekf._params.flow_pos_body = Vector3f(0.1f, -0.05f, 0.08f);
	ekf.setAttitude(Quatf(Eulerf(0.2f, -0.15f, 0.7f)));
	ekf._state.vel = Vector3f(1.5f, -0.8f, 0.3f);
	ekf._gpos.setAltitude(103.f);
	ekf._state.terrain = -100.f;   // 3 m above ground
	const Vector3f gyro(0.1f, -0.2f, 0.05f);

	Vector2f pred;
	Ekf::VectorState H[2];
	ekf.computeFlowPredAndH(gyro, pred, H);
	const float eps = 1e-3f;
	// The states the prediction depends on: attitude error 0-2, velocity 3-5, down position 8 and
	// terrain 23.
	const unsigned states[] {0, 1, 2, 3, 4, 5, 8, 23};

	for (unsigned state : states) {
		Vector2f f[2];

		const Quatf q0 = ekf._state.quat_nominal;
		const Vector3f vel0 = ekf._state.vel;
		const float alt0 = ekf._gpos.altitude();
		const float terrain0 = ekf._state.terrain;

		for (int k = 0; k < 2; k++) {
			const float d = (k == 0) ? eps : -eps;

			if (state < 3) {
				Vector3f dt;
				dt(state) = d;
				// Multiplied from the left, as an earth-frame error, the same convention as in the
				// Jacobian and in fuse().
				ekf.setAttitude(Quatf(matrix::AxisAnglef(dt)) * q0);

			} else if (state < 6) {
				ekf._state.vel(state - 3) += d;

			} else if (state == 8) {
				// State 8 points down, so a positive step lowers the altitude.
				ekf._gpos.setAltitude(alt0 - d);

			} else {
				ekf._state.terrain += d;
			}

			f[k] = ekf.predictFlow(gyro);
			// Everything perturbed is restored, so each evaluation departs from the same state.
			ekf.setAttitude(q0);
			ekf._state.vel = vel0;
			ekf._gpos.setAltitude(alt0);
			ekf._state.terrain = terrain0;
		}

		// A central difference cancels the second-order term, leaving an error of the order of eps
		// squared.
		const Vector2f diff = (f[0] - f[1]) / (2.f * eps);

		for (int axis = 0; axis < 2; axis++) {
			EXPECT_NEAR(H[axis](state), diff(axis), 2e-3f) << "axis " << axis << " state " << state;
		}
	}
}

TEST(OpticalFlowTest, NoiseGoesFromTheWorstAtTheQualityThresholdToTheBestAtFullQuality)
{
	FlowEkf ekf;
	ekf._params.ekf2_of_n_min = 0.15f;
	ekf._params.ekf2_of_n_max = 0.5f;
	ekf._params.ekf2_of_qmin = 55;
	struct Case {
		uint8_t quality;
		float stddev;
	};
	// Quality 155 lies halfway between 55 and 255, hence the mean of 0.15 and 0.5. Quality 0 is
	// below the threshold and its weight is clamped to zero.
	const Case cases[] {{255, 0.15f}, {55, 0.5f}, {0, 0.5f}, {155, 0.325f}};

	for (const Case &c : cases) {
		flowSample s{};
		s.quality = c.quality;
		EXPECT_NEAR(ekf.calcOptFlowMeasVar(s), c.stddev * c.stddev, 1e-6f) << int(c.quality);
	}

	ekf._params.ekf2_of_qmin = 255;   // no range of qualities: the worst noise
	ekf._params.ekf2_of_n_min = 0.01f;   // raised to 0.05
	flowSample s{};
	s.quality = 255;
	EXPECT_NEAR(ekf.calcOptFlowMeasVar(s), 0.25f, 1e-6f);
	// With the threshold at 0, quality 255 has full weight, which exposes the 0.05 floor under the
	// best noise.
	ekf._params.ekf2_of_qmin = 0;
	EXPECT_NEAR(ekf.calcOptFlowMeasVar(s), 0.05f * 0.05f, 1e-7f);
}

// hover at a height over the range-estimated terrain with flow showing the vehicle still
void hoverWithFlow(RangeSim &sim, float height = 3.f)
{
	sim.ekf._params.ekf2_of_ctrl = 1;
	sim.ekf._params.ekf2_rng_a_hmax = 0.5f;   // range for the terrain only
	sim.ekf.updateParameters();
	sim.ekf.fusionControl().of.enabled = true;
	// Flow rates up to 2 rad/s and heights from 0 to 10 m are accepted; the heights flown in these
	// tests lie inside.
	sim.ekf.set_optical_flow_limits(2.f, 0.f, 10.f);
	sim.send_flow = true;
	sim.takeOffTo(height);
}

// With no other horizontal aiding, the start goes through resetFlowFusion(), which is reached only
// because the range finder has made the terrain valid.
TEST(OpticalFlowTest, FlowOverRangeTerrainStartsAsTheOnlyAidingAndHoldsTheVelocity)
{
	RangeSim sim;
	hoverWithFlow(sim);
	sim.run(3.f);
	EXPECT_TRUE(sim.cs().flags.opt_flow);
	EXPECT_TRUE(sim.cs().flags.rng_terrain);
	EXPECT_TRUE(sim.ekf.aid_src_optical_flow().fused);
	EXPECT_LT(Vector2f(sim.ekf.state().vel(0), sim.ekf.state().vel(1)).norm(), 0.3f);
	EXPECT_NEAR(sim.ekf.getHagl(), 3.f, 0.1f);
}

// Flying north at 2 m/s over a 1 m step of the ground with flow as the only horizontal aiding and the range
// for the terrain: a second after the step the velocity and the height above ground are still right.
TEST(OpticalFlowTest, FlowAndRangeOverAOneMetreTerrainStepKeepVelocityAndHeightAboveGround)
{
	// At 2 m/s these heights give flow rates of about 1.33, 0.67 and 0.4 rad/s before the step,
	// all below the limit of 2.
	for (float height : {1.5f, 3.f, 5.f}) {
		SCOPED_TRACE(height);
		RangeSim sim;
		sim.flow_from_motion = true;
		hoverWithFlow(sim, height);
		// 1 m/s^2 for 2 s reaches 2 m/s; the acceleration is then removed and the speed held.
		sim.accel_ne = Vector2f(1.f, 0.f);
		sim.run(2.f);
		sim.accel_ne = Vector2f();
		sim.run(3.f);
		// Both sources must be active before the step, or the checks after it would say nothing
		// about their combination.
		ASSERT_TRUE(sim.cs().flags.opt_flow);
		ASSERT_TRUE(sim.cs().flags.rng_terrain);

		sim.ground = 1.f;
		sim.run(1.f);
		EXPECT_TRUE(sim.cs().flags.opt_flow);
		EXPECT_NEAR(sim.ekf.getHagl(), sim.trueHagl(), 0.1f);
		EXPECT_LT((Vector2f(sim.ekf.state().vel.xy()) - sim.vel_ne).norm(), 0.3f);
	}
}

// Without a range finder, flow beside GNSS velocity estimates the terrain, and follows a 1 m step of it.
TEST(OpticalFlowTest, FlowAloneGivesTheTerrainBesideGnss)
{
	RangeSim sim;
	sim.ekf._params.ekf2_of_ctrl = 1;
	sim.ekf._params.ekf2_gps_ctrl = 5;   // position and velocity
	sim.ekf._params.min_health_time_us = 1000000;
	sim.ekf.updateParameters();
	sim.ekf.fusionControl().of.enabled = true;
	sim.ekf.fusionControl().gps.enabled = true;
	sim.ekf.set_optical_flow_limits(2.f, 0.f, 10.f);
	// Without range data the terrain can come only from flow, by way of the GNSS velocity.
	sim.send_range = false;
	sim.send_gnss = true;
	sim.give_heading = true;
	sim.send_flow = true;
	sim.flow_from_motion = true;
	sim.takeOffTo(5.f);
	// Height shows up in flow only while moving. 3 m/s at 5 m gives 0.6 rad/s, whereas a hover
	// would give zero at any height.
	sim.accel_ne = Vector2f(1.f, 0.f);
	sim.run(3.f);
	sim.accel_ne = Vector2f();
	sim.run(5.f);
	ASSERT_TRUE(sim.cs().flags.gnss_vel);
	EXPECT_TRUE(sim.cs().flags.opt_flow);
	EXPECT_TRUE(sim.cs().flags.opt_flow_terrain);
	EXPECT_FALSE(sim.cs().flags.rng_terrain);
	EXPECT_NEAR(sim.ekf.getHagl(), sim.trueHagl(), 0.2f);

	sim.ground = 1.f;
	sim.run(3.f);
	EXPECT_TRUE(sim.cs().flags.opt_flow_terrain);
	EXPECT_NEAR(sim.ekf.getHagl(), sim.trueHagl(), 0.2f);
}

TEST(OpticalFlowTest, TiltedBeyond45DegreesTheSampleIsRecordedButNotFused)
{
	RangeSim sim;
	hoverWithFlow(sim);
	sim.run(2.f);
	ASSERT_TRUE(sim.cs().flags.opt_flow);

	// Continues from the newest time in the filter, so the samples made here are later than those
	// already taken.
	uint64_t t = sim.ekf._time_latest_us;

	// The cosines, 0.766 and 0.643, lie on either side of the tilt limit.
	for (float roll_deg : {40.f, 50.f}) {
		const uint64_t last_fuse = sim.ekf.aid_src_optical_flow().time_last_fuse;
		const uint64_t last_sample = sim.ekf.aid_src_optical_flow().timestamp_sample;
		sim.ekf.setAttitude(Quatf(Eulerf(roll_deg * kDegToRad, 0.f, 0.f)));
		t += 60000;
		// The NaN gyro rates make the controller fall back to the IMU rate.
		sim.ekf.setOpticalFlowData(flowSample{t, Vector2f(), Vector3f(NAN, NAN, NAN), 255});
		imuSample imu{};
		imu.time_us = t;
		// The controller divides by this interval, so it must be set even though the rotation is
		// zero.
		imu.delta_ang_dt = 0.005f;
		imu.delta_vel_dt = 0.005f;
		// Fusion stamps time_last_fuse with the delayed time, which has to advance for the
		// comparison below to detect it.
		sim.ekf._time_delayed_us = t;
		sim.ekf.controlOpticalFlowFusion(imu);
		EXPECT_GT(sim.ekf.aid_src_optical_flow().timestamp_sample, last_sample) << roll_deg;

		if (roll_deg < 45.f) {
			EXPECT_GT(sim.ekf.aid_src_optical_flow().time_last_fuse, last_fuse);

		} else {
			EXPECT_EQ(sim.ekf.aid_src_optical_flow().time_last_fuse, last_fuse);
		}
	}
}

TEST(OpticalFlowTest, BadFlowSamplesAreNotFused)
{
	struct Case {
		const char *name;
		Vector2f rate;
		uint8_t quality;
	};
	// Each case breaks one condition: the first three have full quality and a bad rate, the last a
	// valid rate and a quality under the minimum of 1.
	const Case cases[] {
		{"NaN rate", Vector2f(NAN, 0.f), 255},
		{"infinite rate", Vector2f(0.f, INFINITY), 255},
		{"beyond the sensor's limit", Vector2f(2.5f, 0.f), 255},
		{"quality below the minimum", Vector2f(0.f, 0.f), 0},
	};

	for (const Case &c : cases) {
		// A new simulation per case, so that no state or fusion time carries over.
		RangeSim sim;
		sim.ekf._params.ekf2_of_ctrl = 1;
		sim.ekf._params.ekf2_of_qmin = 1;
		sim.ekf._params.ekf2_of_qmin_gnd = 1;
		sim.ekf._params.ekf2_rng_a_hmax = 0.5f;
		sim.ekf.fusionControl().of.enabled = true;
		sim.ekf.set_optical_flow_limits(2.f, 0.f, 10.f);
		sim.send_flow = true;
		sim.flow_rate = c.rate;
		sim.flow_quality = c.quality;
		sim.takeOffTo(3.f);
		sim.run(3.f);
		EXPECT_FALSE(sim.cs().flags.opt_flow) << c.name;
		// Zero means that flow was not fused at any time, on the ground or in the air.
		EXPECT_EQ(sim.ekf.aid_src_optical_flow().time_last_fuse, 0u) << c.name;
		EXPECT_TRUE(sim.ekf.state().vel.isAllFinite()) << c.name;
		EXPECT_TRUE(std::isfinite(sim.ekf.state().terrain)) << c.name;
	}
}

} // namespace
