// The tiltrotor on topic timelines: the two-stage front transition with its tilt, the roll weight by
// airspeed or time (a step when the two airspeeds or times coincide), the back transition's thrust fade,
// idle rotors while tilting and their return, the assist in hover, forward-flight outputs.

#include <gtest/gtest.h>

#include "vtol_test_bench.hpp"

#include <vidi/topics/tiltrotor_extra_controls.h>

#include <cmath>

using namespace vtol_test;
using vvs = vtol_vehicle_status_s;

// Runs the controller as a tiltrotor on the test bench and reads tilt and collective thrust from
// their own topic, next to the outputs the bench collects.
class TiltrotorTest : public Fixture
{
protected:
	void SetUp() override
	{
		Fixture::SetUp();
		// The controller reads the type once, in its constructor, so this has to be set before it
		// is created.
		param_test::set_int("VT_TYPE", 1);
	}

	float tilt()
	{
		tiltrotor_extra_controls_s extra{};
		// Takes the latest sample even if it was read before, so tilt() and collective_thrust()
		// can share one subscription.
		_extra_sub.copy(&extra);
		return extra.collective_tilt_normalized_setpoint;
	}

	float collective_thrust()
	{
		tiltrotor_extra_controls_s extra{};
		_extra_sub.copy(&extra);
		return extra.collective_thrust_normalized_setpoint;
	}

	vIDI::Subscription _extra_sub{ORB_ID(tiltrotor_extra_controls)};
};

TEST_F(TiltrotorTest, FrontTransitionTiltsInTwoStages)
{
	Bench &b = bench();
	// Above the transition airspeed from the start, so the tilt alone decides when the first stage
	// ends.
	b.in.airspeed = 12.f;
	b.in.altitude = false;
	started();
	EXPECT_FLOAT_EQ(tilt(), 0.f);
	b.action(action_request_s::ACTION_VTOL_TRANSITION_TO_FIXEDWING);
	float tilt_at_2_5 = NAN;
	float max_p1_tilt = 0.f;
	double p2_at = -1.0;
	double fw_at = -1.0;
	double full_tilt_at = -1.0;
	b.run(7.0, [&](double t) {
		const float now_tilt = tilt();

		// Half a 10 ms cycle to either side, so the window matches a single cycle.
		if (std::fabs(t - 2.5) < 0.005) { tilt_at_2_5 = now_tilt; }

		// The first stage overshoots 0.4 by less than 0.001, while one cycle of the second adds
		// 0.6 * 0.01 / 0.5 = 0.012, so passing 0.41 marks the second stage. This check comes
		// before the maximum is taken, which keeps that sample out of max_p1_tilt.
		if (p2_at < 0.0 && now_tilt > 0.41f) { p2_at = t; }

		if (p2_at < 0.0) { max_p1_tilt = std::max(max_p1_tilt, now_tilt); }

		if (full_tilt_at < 0.0 && now_tilt >= 1.f) { full_tilt_at = t; }

		if (fw_at < 0.0 && b.out.status.vehicle_vtol_state == vvs::VEHICLE_VTOL_STATE_FW) { fw_at = t; }
	});
	// Halfway through the 5 s ramp to 0.4.
	EXPECT_NEAR(tilt_at_2_5, 0.2f, 0.005f);
	EXPECT_LT(max_p1_tilt, 0.4f + 0.4f * 0.01f / 5.f + 1e-4f);   // stops in the first cycle past 0.4
	EXPECT_NEAR(p2_at, 5.0, 0.05);
	EXPECT_NEAR(full_tilt_at - p2_at, 0.5, 0.05);
	// The mode changes in the cycle after full tilt, because the state machine runs before the
	// tilt is moved.
	EXPECT_NEAR(fw_at, full_tilt_at, 0.02);
	EXPECT_FLOAT_EQ(b.out.thrust[0].xyz[2], -b.in.fw_thrust_x);
	EXPECT_FLOAT_EQ(collective_thrust(), b.in.fw_thrust_x);
	EXPECT_FLOAT_EQ(b.out.torque[0].xyz[0], 0.f);
}

TEST_F(TiltrotorTest, RollWeightOfTheFirstStage)
{
	struct Case {
		const char *what;
		float blend, transition;   // airspeeds
		float min_time, open_loop;
		float airspeed;            // NaN: none
		double t;
		float weight;
	};
	// The sloped cases give half weight: 9 lies midway between 8 and 10, and 4 s midway between 2
	// s and 6 s. In the others the weight is a plain 1 or 0, including those where the span is
	// zero or reversed.
	const Case cases[] = {
		{"between the airspeeds", 8.f, 10.f, 2.f, 6.f, 9.f, 3.0, 0.5f},
		{"below blend", 8.f, 10.f, 2.f, 6.f, 7.f, 3.0, 1.f},
		{"airspeeds coincide, below", 10.f, 10.f, 2.f, 6.f, 9.f, 3.0, 1.f},
		{"airspeeds coincide, above", 10.f, 10.f, 2.f, 6.f, 10.5f, 3.0, 0.f},
		{"blend above transition", 12.f, 10.f, 2.f, 6.f, 12.5f, 1.0, 0.f},
		{"halfway in time", 8.f, 10.f, 2.f, 6.f, NAN, 4.0, 0.5f},
		{"times coincide, before", 8.f, 10.f, 6.f, 6.f, NAN, 5.5, 1.f},
		{"times coincide, after", 8.f, 10.f, 6.f, 6.f, NAN, 6.5, 0.f},
		{"minimum time past open loop", 8.f, 10.f, 7.f, 6.f, NAN, 7.5, 0.f},
	};

	for (const Case &c : cases) {
		restart();
		param_test::set_int("VT_TYPE", 1);
		param_test::set_float("VT_ARSP_BLEND", c.blend);
		param_test::set_float("VT_ARSP_TRANS", c.transition);
		param_test::set_float("VT_TRANS_MIN_TM", c.min_time);
		param_test::set_float("VT_F_TR_OL_TM", c.open_loop);
		// Even after the longest run of 7.5 s the tilt is only 0.4 * 7.5 / 10 = 0.3.
		param_test::set_float("VT_F_TRANS_DUR", 10.f);   // the tilt keeps it in the first stage
		Bench &b = bench();
		b.in.airspeed = c.airspeed;
		started();
		b.action(action_request_s::ACTION_VTOL_TRANSITION_TO_FIXEDWING);
		bool finite = true;
		// Checked in each cycle, since with equal times a 0 / 0 could occur only at the moment the
		// minimum time is reached and be gone by the end.
		b.run(c.t, [&](double) { finite &= std::isfinite(b.out.torque[0].xyz[0]); });
		ASSERT_EQ(b.out.status.vehicle_vtol_state, vvs::VEHICLE_VTOL_STATE_TRANSITION_TO_FW) << c.what;
		EXPECT_TRUE(finite) << c.what;
		// One 10 ms cycle moves the time-based weight by 0.01 / 4 = 0.0025, which the tolerance
		// has to absorb.
		EXPECT_NEAR(b.out.torque[0].xyz[0], b.in.mc_torque[0] * c.weight, 0.005f) << c.what;
		EXPECT_NEAR(b.out.torque[0].xyz[2], b.in.mc_torque[2], 1e-5f) << c.what;   // yaw weight 1
	}
}

TEST_F(TiltrotorTest, BackTransitionFadesIdlesAndRestoresTheRotors)
{
	// Long enough that low speed, not elapsed time, ends the transition.
	param_test::set_float("VT_B_TRANS_DUR", 10.f);
	Bench &b = started();
	b.fly_to_fw();
	ASSERT_EQ(b.out.status.vehicle_vtol_state, vvs::VEHICLE_VTOL_STATE_FW);
	b.in.vx = 3.f;   // slow enough
	b.action(action_request_s::ACTION_VTOL_TRANSITION_TO_MULTICOPTER);
	struct Sample {
		double t;
		float sp_thrust_z;   // NaN: not checked
		float throttle_weight;
		float tilt;
	};
	const float fw = b.in.fw_thrust_x;
	// At 0.25 s the setpoint thrust is half faded and the tilt has not moved. At 1.0 s and 1.45 s
	// the tilt ramp, which starts at 0.5 s and lasts 1 s, is 50 % and 95 % done with the rotors
	// idle.
	const Sample samples[] = {
		{0.25, -0.5f * fw, 1.f, 1.f},
		{1.0, NAN, 0.f, 0.5f},
		{1.45, NAN, 0.f, 0.05f},
	};
	size_t next = 0;
	double mc_at = -1.0;
	b.run(2.5, [&](double t) {
		if (next < 3 && std::fabs(t - samples[next].t) < 0.005) {
			const Sample &s = samples[next++];

			if (std::isfinite(s.sp_thrust_z)) { EXPECT_NEAR(b.out.att_sp.thrust_body[2], s.sp_thrust_z, 0.015f) << t; }

			// The rotors follow the hover thrust and its weight, not the fading thrust in the
			// attitude setpoint checked above.
			EXPECT_NEAR(b.out.thrust[0].xyz[2], b.in.mc_thrust_z * s.throttle_weight, 0.01f) << t;
			EXPECT_NEAR(tilt(), s.tilt, 0.011f) << t;
		}

		if (mc_at < 0.0 && b.out.status.vehicle_vtol_state == vvs::VEHICLE_VTOL_STATE_MC) { mc_at = t; }
	});
	// Shows that each sample time was really met; a missed one would otherwise skip its checks
	// silently.
	EXPECT_EQ(next, 3u);
	// hover only once the tilt is back within 0.01 of VT_TILT_MC
	EXPECT_NEAR(mc_at, 1.5, 0.03);
	// Exactly 0, because hover assigns VT_TILT_MC instead of continuing the ramp.
	EXPECT_FLOAT_EQ(tilt(), 0.f);
}

TEST_F(TiltrotorTest, RotorsReturnAfterTheTiltUnlessAlreadyInHover)
{
	param_test::set_float("VT_B_TRANS_DUR", 10.f);
	Bench &b = started();
	b.fly_to_fw();
	b.in.vx = 20.f;   // too fast: the back transition runs until VT_B_TRANS_DUR
	b.action(action_request_s::ACTION_VTOL_TRANSITION_TO_MULTICOPTER);
	b.run(1.75);
	// The rotors return from 1.5 s on: 2 * (1.75 - 1 - 0.5) = 0.5.
	EXPECT_NEAR(b.out.thrust[0].xyz[2], b.in.mc_thrust_z * 0.5f, 0.02f);
	b.run(0.3);
	EXPECT_NEAR(b.out.thrust[0].xyz[2], b.in.mc_thrust_z, 1e-4f);
	// At 2.05 s the rotors are upright with full weight, but the speed is still high and the 10 s
	// have not passed.
	EXPECT_EQ(b.out.status.vehicle_vtol_state, vvs::VEHICLE_VTOL_STATE_TRANSITION_TO_MC);
	// forward flight asked again: at once
	b.action(action_request_s::ACTION_VTOL_TRANSITION_TO_FIXEDWING);
	// A single cycle is enough, as the back transition leads straight to forward flight without a
	// front stage.
	b.step();
	EXPECT_EQ(b.out.status.vehicle_vtol_state, vvs::VEHICLE_VTOL_STATE_FW);
}

TEST_F(TiltrotorTest, HoverAssistTiltsTheRotors)
{
	param_test::set_int("VT_FWD_THRUST_EN", 4);
	param_test::set_float("VT_TILT_MC", 0.05f);
	Bench &b = bench();
	b.in.mc_pitch = -10.f * kDeg;
	started();
	// 0.7 * sin(10 degrees) is about 0.12, so the expected tilt is about 0.17.
	EXPECT_NEAR(tilt(), 0.05f + 0.7f * sinf(10.f * kDeg), 1e-4f);
	// The tilt takes the place of the nose-down pitch, so the setpoint is level.
	EXPECT_NEAR(Bench::pitch_of(b.out.att_sp.q_d), 0.f, 1e-4f);
}

TEST_F(TiltrotorTest, DifferentialThrustYawInForwardFlight)
{
	param_test::set_int("VT_FW_DIFTHR_EN", 1);
	Bench &b = started();
	b.fly_to_fw();
	ASSERT_EQ(b.out.status.vehicle_vtol_state, vvs::VEHICLE_VTOL_STATE_FW);
	// The rotors get the fixed-wing yaw scaled by 0.1, while the second torque setpoint below
	// carries it unscaled.
	EXPECT_NEAR(b.out.torque[0].xyz[2], b.in.fw_torque[2] * 0.1f, 1e-5f);
	EXPECT_FLOAT_EQ(b.out.torque[0].xyz[0], 0.f);

	for (int i = 0; i < 3; ++i) { EXPECT_FLOAT_EQ(b.out.torque[1].xyz[i], b.in.fw_torque[i]); }
}
