// The tailsitter on topic timelines: the setpoint rotating at a constant rate to 90 degrees, completion by
// pitch and airspeed, the back transition's end, the 50 ms thrust holds at the phase changes, differential
// thrust, and a transition started pitched straight down (the rotation axis falls back to the pitch axis).

#include <gtest/gtest.h>

#include "vtol_test_bench.hpp"

#include <algorithm>
#include <cmath>

using namespace vtol_test;
using vvs = vtol_vehicle_status_s;

namespace
{

// Angle between the setpoint's body z axis and the down axis.
float tilt_of(const float q[4])
{
	return acosf(std::min(1.f, std::max(-1.f, q[0] * q[0] - q[1] * q[1] - q[2] * q[2] + q[3] * q[3])));
}

} // namespace

class TailsitterTest : public Fixture
{
protected:
	void SetUp() override
	{
		Fixture::SetUp();
		param_test::set_int("VT_TYPE", 0);
	}

	// Front transition completed at once: pitched beyond -1.05 rad without airspeed.
	void fly_to_fw(Bench &b)
	{
		b.action(action_request_s::ACTION_VTOL_TRANSITION_TO_FIXEDWING);
		b.step();
		b.in.pitch = -1.2f;
		b.run_until_state(vvs::VEHICLE_VTOL_STATE_FW, 1.0);
	}
};

TEST_F(TailsitterTest, FrontTransitionPitchesTheSetpointAt18DegreesASecond)
{
	Bench &b = started();
	b.action(action_request_s::ACTION_VTOL_TRANSITION_TO_FIXEDWING);
	float pitch[4] {NAN, NAN, NAN, NAN};
	float tilt_5_5 = NAN;
	b.run(7.0, [&](double t) {
		for (int i = 1; i <= 3; ++i) {
			if (std::fabs(t - i) < 0.005) { pitch[i] = Bench::pitch_of(b.out.att_sp.q_d); }
		}

		if (std::fabs(t - 5.5) < 0.005) { tilt_5_5 = tilt_of(b.out.att_sp.q_d); }
	});

	for (int i = 1; i <= 3; ++i) { EXPECT_NEAR(pitch[i], -18.f * i * kDeg, 0.5f * kDeg) << i << " s"; }

	// stopped at 90 degrees
	EXPECT_NEAR(tilt_5_5, 90.f * kDeg, 0.5f * kDeg);
	EXPECT_FLOAT_EQ(tilt_of(b.out.att_sp.q_d), tilt_5_5);
	EXPECT_EQ(b.out.status.vehicle_vtol_state, vvs::VEHICLE_VTOL_STATE_TRANSITION_TO_FW);
}

TEST_F(TailsitterTest, FrontTransitionCompletesByPitchAndAirspeed)
{
	struct Case {
		float pitch;
		float airspeed;
		bool completes;
	};
	const Case cases[] = {{-1.1f, NAN, true}, {-1.1f, 10.f, true}, {-1.1f, 9.f, false}, {-1.0f, NAN, false}};

	for (const Case &c : cases) {
		restart();
		param_test::set_int("VT_TYPE", 0);
		Bench &b = bench();
		b.in.airspeed = c.airspeed;
		started();
		b.action(action_request_s::ACTION_VTOL_TRANSITION_TO_FIXEDWING);
		b.run(0.5);
		b.in.pitch = c.pitch;
		b.run(0.1);
		EXPECT_EQ(b.out.status.vehicle_vtol_state == vvs::VEHICLE_VTOL_STATE_FW, c.completes)
				<< c.pitch << " " << c.airspeed;
	}
}

TEST_F(TailsitterTest, RotorsHoldTheHoverThrustAfterTheFrontTransition)
{
	param_test::set_int("VT_FW_DIFTHR_EN", 7);
	Bench &b = started();
	fly_to_fw(b);
	ASSERT_EQ(b.out.status.vehicle_vtol_state, vvs::VEHICLE_VTOL_STATE_FW);
	// the first cycle in forward flight: the last hover thrust, no torque
	EXPECT_FLOAT_EQ(b.out.thrust[0].xyz[2], b.in.mc_thrust_z);

	for (int i = 0; i < 3; ++i) { EXPECT_FLOAT_EQ(b.out.torque[0].xyz[i], 0.f); }

	b.run(0.06);
	EXPECT_FLOAT_EQ(b.out.thrust[0].xyz[2], -b.in.fw_thrust_x);
	EXPECT_NEAR(b.out.torque[0].xyz[0], b.in.fw_torque[0] * 0.1f, 1e-6f);
	EXPECT_NEAR(b.out.torque[0].xyz[1], b.in.fw_torque[1], 1e-6f);
	EXPECT_NEAR(b.out.torque[0].xyz[2], b.in.fw_torque[2], 1e-6f);

	for (int i = 0; i < 3; ++i) { EXPECT_FLOAT_EQ(b.out.torque[1].xyz[i], b.in.fw_torque[i]); }
}

TEST_F(TailsitterTest, QuadchutePresetsTheHoverThrustFromTheForwardThrust)
{
	param_test::set_int("VT_FW_QC_R", 30);
	Bench &b = started();
	fly_to_fw(b);
	b.run(0.5);
	b.in.roll = 45.f * kDeg;
	b.step();
	ASSERT_TRUE(b.out.status.fixed_wing_system_failure);
	b.step();
	ASSERT_EQ(b.out.status.vehicle_vtol_state, vvs::VEHICLE_VTOL_STATE_MC);
	EXPECT_FLOAT_EQ(b.out.thrust[0].xyz[2], -b.in.fw_thrust_x);
	b.run(0.06);
	EXPECT_FLOAT_EQ(b.out.thrust[0].xyz[2], b.in.mc_thrust_z);
}

TEST_F(TailsitterTest, BackTransitionEndsByPitchOrTime)
{
	param_test::set_float("VT_B_TRANS_DUR", 2.f);

	for (bool pitch_up : {true, false}) {
		restart();
		param_test::set_int("VT_TYPE", 0);
		param_test::set_float("VT_B_TRANS_DUR", 2.f);
		Bench &b = started();
		fly_to_fw(b);
		ASSERT_EQ(b.out.status.vehicle_vtol_state, vvs::VEHICLE_VTOL_STATE_FW);
		b.action(action_request_s::ACTION_VTOL_TRANSITION_TO_MULTICOPTER);
		b.run(0.5);
		EXPECT_EQ(b.out.status.vehicle_vtol_state, vvs::VEHICLE_VTOL_STATE_TRANSITION_TO_MC);
		// the setpoint turns back towards hover
		EXPECT_LT(tilt_of(b.out.att_sp.q_d), 80.f * kDeg);

		if (pitch_up) {
			b.in.pitch = -0.25f;
			b.run(0.02);
			EXPECT_EQ(b.out.status.vehicle_vtol_state, vvs::VEHICLE_VTOL_STATE_MC);

		} else {
			b.run(1.4);
			EXPECT_EQ(b.out.status.vehicle_vtol_state, vvs::VEHICLE_VTOL_STATE_TRANSITION_TO_MC);
			b.run(0.2);
			EXPECT_EQ(b.out.status.vehicle_vtol_state, vvs::VEHICLE_VTOL_STATE_MC);
		}
	}
}

TEST_F(TailsitterTest, TransitionPitchedStraightDownTurnsAboutThePitchAxis)
{
	Bench &b = bench();
	b.in.pitch = -90.f * kDeg;
	b.in.airspeed = 5.f;   // below VT_ARSP_TRANS: not complete
	started();
	b.action(action_request_s::ACTION_VTOL_TRANSITION_TO_FIXEDWING);
	b.run(1.0);
	ASSERT_EQ(b.out.status.vehicle_vtol_state, vvs::VEHICLE_VTOL_STATE_TRANSITION_TO_FW);

	for (float q : b.out.att_sp.q_d) { EXPECT_TRUE(std::isfinite(q)); }

	EXPECT_NEAR(Bench::pitch_of(b.out.att_sp.q_d), -18.f * kDeg, 0.5f * kDeg);
}
