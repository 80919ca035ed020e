// External vision: vision alone in NED (position, velocity, yaw, height), its 400 ms stop, an FRD frame's yaw
// start, bad samples, the body-frame velocity Jacobian and reset.
#include <gtest/gtest.h>

#include "aiding_test_helpers.h"
#include "ekf_test_helpers.h"
#include "ev_vel.h"
#include "utils.h"

using namespace estimator;
using matrix::Eulerf;
using matrix::Quatf;
using matrix::Vector2f;
using matrix::Vector3f;

namespace
{

// The using declarations make inherited members of the filter public, so that the tests can read
// aid states and call the Jacobian code directly.
class EvEkf : public EkfTestable
{
public:
	using Ekf::_aid_src_ev_pos;
	using Ekf::_aid_src_ev_hgt;
	using Ekf::_aid_src_ev_yaw;
	using Ekf::computeBodyVelInnovVarAndH;
	using Ekf::innovationVariance;
	using Ekf::_ev_q_error_filt;
};

// A vehicle at rest at a place, seen by a vision system in NED.
struct EvSim {
	// Vision is configured as the height reference and barometer fusion is switched off, so the
	// altitude the tests check has to come from vision.
	explicit EvSim(float yaw_deg = 30.f) :
		attitude(Eulerf(0.f, 0.f, yaw_deg * kDegToRad)), imu(attitude, Vector3f(), 0.005f)
	{
		ekf._params.ekf2_imu_ctrl = 7;
		ekf._params.ekf2_ev_ctrl = 15;
		ekf._params.ekf2_hgt_ref = static_cast<int32_t>(HeightSensor::EV);
		ekf._params.ekf2_ev_delay = 0.f;
		ekf.updateParameters();
		ekf.fusionControl().ev.enabled = true;
		ekf.fusionControl().baro.enabled = false;
		// Down is positive, so -3 here means an altitude of +3 m.
		sample.pos = Vector3f(1.f, 2.f, -3.f);
		sample.vel = Vector3f();
		sample.quat = attitude;
		sample.position_var = Vector3f(0.01f, 0.01f, 0.01f);
		sample.velocity_var = Vector3f(0.01f, 0.01f, 0.01f);
		sample.orientation_var = Vector3f(0.001f, 0.001f, 0.001f);
		sample.quality = 100;
	}

	void run(float seconds)
	{
		// The IMU step is 5 ms, hence 200 steps per second. Adding 0.5 rounds to the nearest step,
		// so that a product just under a whole number does not lose one.
		for (int i = 0; i < int(seconds * 200.f + 0.5f); i++) {
			const imuSample s = imu.next();
			ekf.setIMUData(s);

			// One vision sample goes out every sixth step, which is every 30 ms and well inside
			// the 200 ms allowed for starting. The step counter runs on across calls, so the
			// spacing holds from one run to the next.
			if (step % 6 == 0 && send) {
				extVisionSample ev = sample;
				ev.time_us = s.time_us;
				ekf.setExtVisionData(ev);
			}

			sendFlagsAndUpdate(ekf, s.time_us, step++, false);
		}
	}

	float yawError(float yaw_deg) const
	{
		// The difference is wrapped before the absolute value is taken, so headings of 359 and 0
		// deg count as 1 deg apart.
		return fabsf(matrix::wrap_pi(math::Utilities::getEulerYaw(ekf.state().quat_nominal) - yaw_deg * kDegToRad));
	}

	bool anyVision() const
	{
		const filter_control_status_u &cs = ekf.control_status();
		return cs.flags.ev_pos || cs.flags.ev_vel || cs.flags.ev_yaw || cs.flags.ev_hgt;
	}

	// Members are initialised in the order of declaration, and the simulator is built from the
	// attitude, so the attitude has to stay in front of it.
	Quatf attitude;
	ImuSimulator imu;
	EvEkf ekf;
	extVisionSample sample{};
	int step{0};
	bool send{true};
};

TEST(EvFusionTest, VisionAloneInNedGivesPositionVelocityYawAndHeight)
{
	EvSim sim;
	sim.run(8.f);
	const filter_control_status_u &cs = sim.ekf.control_status();
	ASSERT_TRUE(cs.flags.ev_pos);
	EXPECT_TRUE(cs.flags.ev_vel);
	EXPECT_TRUE(cs.flags.ev_yaw);
	EXPECT_TRUE(cs.flags.ev_hgt);
	EXPECT_TRUE(cs.flags.yaw_align);
	EXPECT_EQ(sim.ekf._height_sensor_ref, HeightSensor::EV);

	const Vector2f pos = sim.ekf.getLocalHorizontalPosition();
	EXPECT_NEAR(pos(0), 1.f, 0.2f);
	EXPECT_NEAR(pos(1), 2.f, 0.2f);
	EXPECT_NEAR(sim.ekf._gpos.altitude(), 3.f, 0.2f);
	EXPECT_LT(sim.ekf.state().vel.norm(), 0.1f);
	EXPECT_LT(sim.yawError(30.f), 1.f * kDegToRad);

	// 400 ms without samples stops all four
	sim.send = false;
	// The two runs bracket the limit: 0.3 s of silence must leave fusion running, and 0.5 s in
	// total must have ended it.
	sim.run(0.3f);
	EXPECT_TRUE(sim.anyVision());
	sim.run(0.2f);
	EXPECT_FALSE(sim.anyVision());
	// Stopping vision height must also give up the height reference, or the filter would go on
	// naming a sensor it no longer uses.
	EXPECT_EQ(sim.ekf._height_sensor_ref == HeightSensor::EV, false);
}

TEST(EvFusionTest, AnFrdFrameYawStartLeavesTheHeadingUnreferenced)
{
	EvSim sim;
	sim.sample.pos_frame = PositionFrame::LOCAL_FRAME_FRD;
	sim.sample.vel_frame = VelocityFrame::LOCAL_FRAME_FRD;
	// the vision frame is yawed 30 deg: it sees the vehicle at heading 0
	sim.sample.quat = Quatf();
	sim.run(5.f);
	const filter_control_status_u &cs = sim.ekf.control_status();
	EXPECT_TRUE(cs.flags.ev_yaw);
	// Vision yaw in an FRD frame sets a heading relative to that frame and not to north, so the
	// north alignment flag has to stay clear.
	EXPECT_FALSE(cs.flags.yaw_align);
	EXPECT_TRUE(cs.flags.ev_pos);
	// The vehicle really points to 30 deg, but the filter has to take over the vision heading of
	// 0.
	EXPECT_LT(sim.yawError(0.f), 1.f * kDegToRad);
}

TEST(EvFusionTest, BadSamplesAreNeverFused)
{
	struct Case {
		const char *name;
		// The lambdas below capture nothing, so they convert to this plain function pointer.
		void (*spoil)(EvSim &);
	};
	// Each case has to disable all four aids, because a single healthy quantity would start its
	// own. The unknown velocity frame therefore spoils the quaternion too, as yaw is handled
	// before the frame is examined. The quality case uses 49 against a minimum of 50, the highest
	// value that must fail. The excessive velocity comes with NaN positions and a zero quaternion,
	// which leaves velocity as the only finite input.
	const Case cases[] {
		{"NaN position and velocity", [](EvSim & s) { s.sample.pos(0) = NAN; s.sample.vel(1) = NAN; s.sample.pos(2) = NAN; s.sample.quat = Quatf(NAN, 0.f, 0.f, 0.f); }},
		{"infinite values", [](EvSim & s) { s.sample.pos = Vector3f(INFINITY, 0.f, INFINITY); s.sample.vel = Vector3f(0.f, -INFINITY, 0.f); s.sample.quat = Quatf(0.f, 0.f, 0.f, 0.f); }},
		{"unknown velocity frame", [](EvSim & s) { s.sample.vel_frame = static_cast<VelocityFrame>(7); s.sample.quat = Quatf(2.f, 0.f, 0.f, 0.f); }},
		{"poor quality", [](EvSim & s) { s.ekf._params.ekf2_ev_qmin = 50; s.sample.quality = 49; }},
		{"velocity over the limit", [](EvSim & s) { s.sample.vel = Vector3f(150.f, 0.f, 0.f); s.sample.pos(0) = NAN; s.sample.pos(2) = NAN; s.sample.quat = Quatf(0.f, 0.f, 0.f, 0.f); }},
	};

	for (const Case &c : cases) {
		EvSim sim;
		c.spoil(sim);
		sim.run(4.f);
		EXPECT_FALSE(sim.anyVision()) << c.name;
		// The flags show only the final state; a last fusion time of zero also rules out a start
		// that was stopped again during the run.
		EXPECT_EQ(sim.ekf.aid_src_ev_vel().time_last_fuse, 0u) << c.name;
		EXPECT_EQ(sim.ekf._aid_src_ev_pos.time_last_fuse, 0u) << c.name;
		EXPECT_EQ(sim.ekf._aid_src_ev_hgt.time_last_fuse, 0u) << c.name;
		EXPECT_EQ(sim.ekf._aid_src_ev_yaw.time_last_fuse, 0u) << c.name;
		EXPECT_TRUE(sim.ekf.state().vel.isAllFinite()) << c.name;
		EXPECT_TRUE(sim.ekf.state().quat_nominal.isAllFinite()) << c.name;
		EXPECT_TRUE(std::isfinite(sim.ekf._gpos.altitude())) << c.name;

		// A single NaN reaching the covariance would spread through later updates, so every
		// variance is checked as well.
		for (unsigned i = 0; i < State::size; i++) {
			ASSERT_TRUE(std::isfinite(sim.ekf.P(i, i))) << c.name;
		}
	}
}

TEST(EvFusionTest, FrdVisionBesideGnssLearnsTheFrameYawAndMovesOnlyItsBias)
{
	EvEkf ekf;
	ekf._params.ekf2_imu_ctrl = 7;
	ekf._params.ekf2_gps_ctrl = 5;
	ekf._params.ekf2_ev_ctrl = 5;   // horizontal position and velocity
	ekf._params.ekf2_ev_delay = 0.f;
	ekf.updateParameters();
	ekf.fusionControl().gps.enabled = true;
	ekf.fusionControl().ev.enabled = true;
	ekf.fusionControl().baro.enabled = false;
	ImuSimulator imu(Quatf(), Vector3f(), 0.005f);

	// the vision frame is yawed 30 deg from north, its origin 5 m north and 3 m west of the vehicle
	const matrix::Dcmf R_vis_from_ned(Eulerf(0.f, 0.f, -30.f * kDegToRad));
	// North and east are positive, so 3 m west is -3. With the vehicle at the NED origin, its
	// vision position is the negated origin turned into the vision frame.
	Vector3f vision_origin(5.f, -3.f, 0.f);
	extVisionSample ev{};
	ev.pos_frame = PositionFrame::LOCAL_FRAME_FRD;
	ev.vel_frame = VelocityFrame::LOCAL_FRAME_FRD;
	ev.quat = Quatf(R_vis_from_ned);
	ev.position_var = Vector3f(0.01f, 0.01f, 0.01f);
	ev.velocity_var = Vector3f(0.01f, 0.01f, 0.01f);
	ev.orientation_var = Vector3f(0.0001f, 0.0001f, 0.0001f);
	ev.quality = 100;
	Vector2f pos_at_start;

	auto run = [&](float seconds, bool vision) {
		for (int i = 0; i < int(seconds * 200.f); i++) {
			const imuSample s = imu.next();
			ekf.setIMUData(s);

			// GNSS arrives every 40 steps, or 200 ms, and vision every 30 ms.
			if (i % 40 == 0) {
				ekf.setGpsData(goodGnssSample(s.time_us, kLat0, kLon0, 488.f));
			}

			if (vision && i % 6 == 0) {
				ev.time_us = s.time_us;
				ev.pos = R_vis_from_ned * (-vision_origin);
				ekf.setExtVisionData(ev);
			}

			sendFlagsAndUpdate(ekf, s.time_us, i, false);

			// Vision yaw is not enabled in this test. The simulated vehicle faces north, so the
			// test itself marks the heading as aligned once tilt is.
			if (ekf.control_status().flags.tilt_align && !ekf.control_status().flags.yaw_align) {
				ekf.set_yaw_aligned(true);
			}
		}
	};

	// GNSS must define the position before vision joins; otherwise vision would reset the position
	// instead of learning a bias.
	run(14.f, false);
	ASSERT_TRUE(ekf.control_status().flags.gnss_pos);
	pos_at_start = ekf.getLocalHorizontalPosition();

	run(3.f, true);
	ASSERT_TRUE(ekf.control_status().flags.ev_pos);
	EXPECT_FALSE(ekf.control_status().flags.ev_yaw);
	const float frame_yaw = math::Utilities::getEulerYaw(ekf._ev_q_error_filt);
	EXPECT_NEAR(frame_yaw, 30.f * kDegToRad, 1.f * kDegToRad);
	// the start took the offset into the bias
	EXPECT_LT((ekf.getLocalHorizontalPosition() - pos_at_start).norm(), 0.3f);
	// The bias is the vision position turned back to NED minus the filter position: about (-5, 3)
	// - (0, 0).
	EXPECT_NEAR(ekf.getEvPosBiasEstimatorStatus(0).bias, -5.f, 0.3f);
	EXPECT_NEAR(ekf.getEvPosBiasEstimatorStatus(1).bias, 3.f, 0.3f);

	// the vision system resets its frame: its origin moves 10 m; the bias follows, the position stays
	vision_origin(0) += 10.f;
	// The changed counter makes the filter set the bias in one step. With the origin now 15 m
	// north, the vehicle at rest appears at -15 m.
	ev.reset_counter++;
	run(2.f, true);
	EXPECT_TRUE(ekf.control_status().flags.ev_pos);
	EXPECT_LT((ekf.getLocalHorizontalPosition() - pos_at_start).norm(), 0.3f);
	EXPECT_NEAR(ekf.getEvPosBiasEstimatorStatus(0).bias, -15.f, 0.5f);
}

// predicted body velocity after an earth-frame attitude error and a velocity change
Vector3f bodyVelocity(const Quatf &q, const Vector3f &vel, const Vector3f &dtheta, const Vector3f &dvel)
{
	// Multiplying from the left applies the small rotation in the earth frame, the convention the
	// Jacobian is compared against.
	const Quatf q_new = Quatf(matrix::AxisAnglef(dtheta)) * q;
	return matrix::Dcmf(q_new).transpose() * (vel + dvel);
}

TEST(EvFusionTest, BodyVelocityJacobianMatchesFiniteDifferences)
{
	EvEkf ekf;
	ekf.initialiseCovariance();
	// Non-zero roll, pitch and yaw, together with a velocity on all axes, keep terms from
	// vanishing and hiding a wrong sign.
	const Quatf q(Eulerf(0.3f, -0.2f, 1.2f));
	ekf.setAttitude(q);
	ekf._state.vel = Vector3f(3.f, -1.5f, 0.7f);

	Ekf::VectorState H[3];
	Vector3f innov_var;
	ekf.computeBodyVelInnovVarAndH(Vector3f(0.1f, 0.2f, 0.3f), innov_var, H);
	// Central differences leave an error that shrinks with the square of the step. A much smaller
	// step would let float rounding, divided by 2 eps, grow towards the 2e-3 tolerance.
	const float eps = 1e-3f;

	for (int j = 0; j < 6; j++) {
		Vector3f d_theta;
		Vector3f d_vel;
		Vector3f d_theta_n;
		Vector3f d_vel_n;

		if (j < 3) {
			d_theta(j) = eps;
			d_theta_n(j) = -eps;

		} else {
			d_vel(j - 3) = eps;
			d_vel_n(j - 3) = -eps;
		}

		const Vector3f diff = (bodyVelocity(q, ekf._state.vel, d_theta, d_vel)
				       - bodyVelocity(q, ekf._state.vel, d_theta_n, d_vel_n)) / (2.f * eps);
		// Columns 0 to 2 perturb the attitude error and 3 to 5 the velocity, so j = 4 maps to the
		// east velocity state.
		const unsigned state = (j < 3) ? State::quat_nominal.idx + j : State::vel.idx + j - 3;

		for (int axis = 0; axis < 3; axis++) {
			EXPECT_NEAR(H[axis](state), diff(axis), 2e-3f) << "axis " << axis << " state " << state;
		}
	}

	for (int axis = 0; axis < 3; axis++) {
		// The factors 0.1, 0.2 and 0.3 repeat the measurement variances passed in above, so mixing
		// up the axes would show.
		EXPECT_NEAR(innov_var(axis), ekf.innovationVariance(H[axis], 0.1f * float(axis + 1)), 1e-5f);

		// This relies on attitude and velocity being the first six states; body velocity depends
		// on nothing after them.
		for (unsigned i = 6; i < State::size; i++) {
			EXPECT_EQ(H[axis](i), 0.f);
		}
	}
}

TEST(EvFusionTest, ABodyFrameVelocityResetsTheEarthVelocityThroughTheAttitude)
{
	EvEkf ekf;
	ekf.initialiseCovariance();
	ekf.setAttitude(Quatf(Eulerf(0.f, 0.f, 90.f * kDegToRad)));   // facing east
	extVisionSample sample{};
	sample.vel = Vector3f(1.f, 0.f, 0.f);
	sample.velocity_var = Vector3f(0.01f, 0.01f, 0.01f);
	sample.vel_frame = VelocityFrame::BODY_FRAME_FRD;
	imuSample imu{};
	imu.delta_ang_dt = 0.005f;
	imu.delta_vel_dt = 0.005f;
	EvVelBodyFrameFrd ev(ekf, sample, imu);
	ev.resetVelocity();
	// Facing east, 1 m/s forward is 1 m/s east and nothing north.
	EXPECT_NEAR(ekf.state().vel(0), 0.f, 1e-5f);
	EXPECT_NEAR(ekf.state().vel(1), 1.f, 1e-5f);
	EXPECT_NEAR(ekf.state().vel(2), 0.f, 1e-5f);
	// five times the rotated measurement variance
	EXPECT_NEAR(ekf.getStateVariance(State::vel.idx + 1), 0.05f, 1e-4f);
}

} // namespace
