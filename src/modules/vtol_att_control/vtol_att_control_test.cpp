// vtol_att_control with the standard airframe on topic timelines: the phase machine front and back,
// the pusher ramp, the blend weights, the outputs per phase, the TECS hand-over, transition commands
// and their answers, actions, return-to-launch in a transition, the status rate, which chain wakes
// the module, spoilers, and the start errors.

#include <gtest/gtest.h>

#include "vtol_test_bench.hpp"

#include <vidi/topics/normalized_unsigned_setpoint.h>

#include <cmath>
#include <memory>

using namespace vtol_test;
using vvs = vtol_vehicle_status_s;
using ack = vehicle_command_ack_s;

// Adds nothing to Fixture but the suite name. Tables call restart() before each row, then set
// parameters and inputs, then start, so that no phase or timer carries over. References to the
// bench are fetched again after a restart.
class VtolAttControlTest : public Fixture
{
};

TEST_F(VtolAttControlTest, StartStatusStopAndBadType)
{
	Bench &b = started();
	EXPECT_TRUE(ModuleBase::is_running(VtolAttitudeControl::desc));
	const std::string status = param_test::capture([] { EXPECT_EQ(vtol({"status"}), 0); });
	EXPECT_NE(status.find("vtol_att_control: cycle"), std::string::npos) << status;
	const std::string unknown = param_test::capture([] { vtol({"fly"}); });
	EXPECT_NE(unknown.find("unknown command"), std::string::npos) << unknown;
	(void)b;

	// start() is called directly here because its error code is what is checked. A failed start
	// must also leave no module registered as running.
	for (int32_t type : {3, -1}) {
		restart();
		param_test::set_int("VT_TYPE", type);
		EXPECT_NE(bench().start(), 0);
		EXPECT_NE(bench().log().find("vtol type allocation failed"), std::string::npos) << bench().log();
		EXPECT_FALSE(ModuleBase::is_running(VtolAttitudeControl::desc));
	}
}

TEST_F(VtolAttControlTest, HoverOutputsAndSurfaceLock)
{
	// With the lock on, roll and pitch surface torque are zero in hover; with it off they pass
	// through from the fixed-wing chain unscaled.
	for (int32_t lock : {1, 0}) {
		restart();
		param_test::set_int("VT_ELEV_MC_LOCK", lock);
		Bench &b = started();
		const Inputs &in = b.in;
		EXPECT_EQ(b.out.status.vehicle_vtol_state, vvs::VEHICLE_VTOL_STATE_MC);

		for (int i = 0; i < 3; ++i) { EXPECT_FLOAT_EQ(b.out.torque[0].xyz[i], in.mc_torque[i]) << i; }

		EXPECT_FLOAT_EQ(b.out.thrust[0].xyz[2], in.mc_thrust_z);
		EXPECT_FLOAT_EQ(b.out.thrust[0].xyz[0], 0.f);
		EXPECT_FLOAT_EQ(b.out.torque[1].xyz[0], lock ? 0.f : in.fw_torque[0]);
		EXPECT_FLOAT_EQ(b.out.torque[1].xyz[1], lock ? 0.f : in.fw_torque[1]);
		// Yaw stays at zero for both lock settings, unlike roll and pitch.
		EXPECT_FLOAT_EQ(b.out.torque[1].xyz[2], 0.f);
		EXPECT_FLOAT_EQ(b.out.thrust[1].xyz[0], 0.f);
		EXPECT_NEAR(Bench::roll_of(b.out.att_sp.q_d), in.mc_roll, 1e-5f);
	}
}

TEST_F(VtolAttControlTest, PusherRampsUpAtItsSlewRate)
{
	Bench &b = bench();
	// An airspeed of 5 is below the transition airspeed of 10, so the phase cannot complete and
	// the ramp can be watched to its end.
	b.in.airspeed = 5.f;
	started();
	b.action(action_request_s::ACTION_VTOL_TRANSITION_TO_FIXEDWING);
	// The -1 and the NAN mean not seen; if the moment is missed, the EXPECT_NEAR checks below fail
	// rather than pass by accident.
	double full_at = -1.0;
	float at_1_5 = NAN;
	b.run(4.0, [&](double t) {
		if (std::fabs(t - 1.5) < 0.005) { at_1_5 = b.out.thrust[0].xyz[0]; }

		if (full_at < 0.0 && b.out.thrust[0].xyz[0] >= 1.f) { full_at = t; }
	});
	EXPECT_NEAR(at_1_5, 0.33f * 1.5f, 0.02f);   // the first step counts as 50 ms
	// At 0.33 per second the pusher goes from 0 to 1 in about 3.03 s, which is why the run lasts 4
	// s.
	EXPECT_NEAR(full_at, 1.0 / 0.33, 0.05);
	EXPECT_EQ(b.out.status.vehicle_vtol_state, vvs::VEHICLE_VTOL_STATE_TRANSITION_TO_FW);
}

TEST_F(VtolAttControlTest, BlendWeightsOfTheFrontTransition)
{
	param_test::set_float("FW_PSP_OFF", 4.f);
	// The weight is the multicopter share of torque and lift. Pitch moves the other way: hover
	// pitch is 0 and the fixed-wing offset is 4 degrees, so the expected pitch is 4 * (1 -
	// weight), which gives 2 degrees at 0.5.
	struct Sample {
		float airspeed;   // NaN: none
		double t;
		float weight;
		float pitch_deg;
	};
	// Traced with a minimum time of 2 s: airspeed 9 gives 1 - (9 - 8) / (10 - 8) = 0.5, but only
	// once the 2 s have passed. Without airspeed the time does the work: at 1.5 s the weight is 1
	// - (1.5 - 1) / (2 - 1) = 0.5.
	const Sample samples[] = {
		// halfway between blend (8) and transition airspeed (10), after the minimum time
		{9.f, 2.5, 0.5f, 2.f},
		{9.f, 1.5, 1.f, 0.f},   // before the minimum time
		{7.f, 2.5, 1.f, 0.f},   // below the blend airspeed
		// without airspeed: 1 until half the minimum time, 0 at the minimum time
		{NAN, 0.5, 1.f, 0.f},
		{NAN, 1.5, 0.5f, 2.f},
		{NAN, 2.1, 0.f, 4.f},
	};

	for (const Sample &s : samples) {
		restart();
		param_test::set_float("FW_PSP_OFF", 4.f);
		Bench &b = bench();
		b.in.airspeed = s.airspeed;
		started();
		b.action(action_request_s::ACTION_VTOL_TRANSITION_TO_FIXEDWING);
		b.run(s.t);
		// The weights mean something only inside the transition, so the row stops here if the
		// phase has moved on. The row at 2.1 s also shows that a weight of 0 does not by itself
		// end the phase.
		ASSERT_EQ(b.out.status.vehicle_vtol_state, vvs::VEHICLE_VTOL_STATE_TRANSITION_TO_FW) << s.airspeed << " " << s.t;
		const float w = s.weight;
		EXPECT_NEAR(b.out.torque[0].xyz[0], b.in.mc_torque[0] * w, 0.01f) << s.airspeed << " " << s.t;
		EXPECT_NEAR(b.out.torque[0].xyz[2], b.in.mc_torque[2] * w, 0.01f) << s.airspeed << " " << s.t;
		EXPECT_NEAR(b.out.thrust[0].xyz[2], b.in.mc_thrust_z * w, 0.01f) << s.airspeed << " " << s.t;
		EXPECT_NEAR(Bench::pitch_of(b.out.att_sp.q_d), s.pitch_deg * kDeg, 0.2f * kDeg) << s.airspeed << " " << s.t;

		// The surfaces get the full fixed-wing torque at each sample, whatever the weight; only
		// the rotor side is faded.
		for (int i = 0; i < 3; ++i) { EXPECT_FLOAT_EQ(b.out.torque[1].xyz[i], b.in.fw_torque[i]); }
	}
}

TEST_F(VtolAttControlTest, FrontTransitionIntoForwardFlight)
{
	Bench &b = bench();
	// Above the transition airspeed from the start, so the minimum time alone decides when forward
	// flight begins.
	b.in.airspeed = 12.f;
	b.in.altitude = false;   // no TECS wait
	b.in.fw_roll = 10.f * kDeg;
	started();
	b.action(action_request_s::ACTION_VTOL_TRANSITION_TO_FIXEDWING);
	// Seeded with the hover state and extended only on a change, so the list holds the order of
	// phases and would show a brief detour.
	std::vector<uint8_t> states{b.out.status.vehicle_vtol_state};
	double fw_at = -1.0;
	b.run(3.0, [&](double t) {
		if (b.out.status.vehicle_vtol_state != states.back()) { states.push_back(b.out.status.vehicle_vtol_state); }

		if (fw_at < 0.0 && b.out.status.vehicle_vtol_state == vvs::VEHICLE_VTOL_STATE_FW) { fw_at = t; }
	});
	// The numbers are hover (3), transition to fixed-wing (1) and forward flight (4).
	EXPECT_EQ(states, (std::vector<uint8_t> {3, 1, 4}));
	EXPECT_NEAR(fw_at, 2.0, 0.05);   // the minimum time at the transition airspeed

	for (int i = 0; i < 3; ++i) {
		EXPECT_FLOAT_EQ(b.out.torque[0].xyz[i], 0.f);
		EXPECT_FLOAT_EQ(b.out.torque[1].xyz[i], b.in.fw_torque[i]);
	}

	EXPECT_FLOAT_EQ(b.out.thrust[0].xyz[0], b.in.fw_thrust_x);
	EXPECT_FLOAT_EQ(b.out.thrust[0].xyz[2], 0.f);
	// the pusher's thrust blends into the fixed-wing chain's over 1 s
	b.run(1.1);
	// The blend is looked for in the attitude setpoint's thrust; the thrust output above already
	// equals the fixed-wing demand before this extra wait.
	EXPECT_FLOAT_EQ(b.out.att_sp.thrust_body[0], b.in.fw_thrust_x);
	EXPECT_NEAR(Bench::roll_of(b.out.att_sp.q_d), b.in.fw_roll, 1e-5f);
}

TEST_F(VtolAttControlTest, TecsHandOverBlendsTheThrottle)
{
	param_test::set_float("VT_PSHER_SLEW", 0.f);   // the pusher at VT_F_TRANS_THR at once
	Bench &b = started();
	b.fly_to_fw();
	ASSERT_EQ(b.out.status.vehicle_vtol_state, vvs::VEHICLE_VTOL_STATE_FW);
	// no TECS yet: the transition's pusher thrust is held
	b.run(0.5);
	EXPECT_FLOAT_EQ(b.out.att_sp.thrust_body[0], 1.f);
	b.in.tecs_altitude_reference = 420.f;
	// A short run lets the first TECS message arrive, since the 1 s blend starts from there and
	// not from the change of phase.
	b.run(0.02);
	b.run(0.5);
	// Halfway through, half of the fixed-wing thrust is added to half of the held pusher thrust of
	// 1. The tolerance covers the extra 0.02 s already run.
	EXPECT_NEAR(b.out.att_sp.thrust_body[0], 0.5f * b.in.fw_thrust_x + 0.5f, 0.03f);
	b.run(0.6);
	// By now 1.12 s have passed since the reference appeared, so the blend is over and the value
	// must match exactly.
	EXPECT_FLOAT_EQ(b.out.att_sp.thrust_body[0], b.in.fw_thrust_x);
}

TEST_F(VtolAttControlTest, HoverRequestInAFrontTransitionReturnsAtOnce)
{
	Bench &b = bench();
	b.in.airspeed = 5.f;
	started();
	b.action(action_request_s::ACTION_VTOL_TRANSITION_TO_FIXEDWING);
	b.run(1.0);
	// Makes sure the pusher is really running, about 0.33 after 1 s; otherwise the zero expected
	// below would prove nothing.
	ASSERT_GT(b.out.thrust[0].xyz[0], 0.2f);
	b.action(action_request_s::ACTION_VTOL_TRANSITION_TO_MULTICOPTER);
	// A single step has to be enough: hover is reached without a back transition, the pusher drops
	// to zero without ramping down, and the rotors have their full torque again.
	b.step();
	EXPECT_EQ(b.out.status.vehicle_vtol_state, vvs::VEHICLE_VTOL_STATE_MC);
	EXPECT_FLOAT_EQ(b.out.thrust[0].xyz[0], 0.f);
	EXPECT_FLOAT_EQ(b.out.torque[0].xyz[0], b.in.mc_torque[0]);
}

TEST_F(VtolAttControlTest, BackTransitionRampAndEnd)
{
	struct Case {
		const char *what;
		float ramp;
		float vx;
		bool v_xy_valid;
		float airspeed;
		// A negative value means the weight is not checked, used where hover is reached long
		// before 1 s.
		double weight_at_1s;
		double end_s;   // back in hover after
	};
	// In the first row the ramp of 3 s is cut to 2 s, so the weight after 1 s is 1 / 2 = 0.5;
	// uncut it would be 0.33. The third row keeps a high vx but marks it invalid, so only the low
	// airspeed can end the phase. A ramp of 0 gives full rotor weight at once.
	const Case cases[] = {
		// the ramp is limited to the 2 s of the back transition
		{"fast: ends at VT_B_TRANS_DUR", 3.f, 20.f, true, 20.f, 0.5, 2.0},
		{"slow ground speed", 1.f, 3.f, true, 20.f, -1.0, 0.01},
		{"no velocity, slow airspeed", 1.f, 20.f, false, 4.f, -1.0, 0.01},
		{"no ramp", 0.f, 20.f, true, 20.f, 1.0, 2.0},
	};

	for (const Case &c : cases) {
		restart();
		param_test::set_float("VT_B_TRANS_DUR", 2.f);
		param_test::set_float("VT_B_TRANS_RAMP", c.ramp);
		Bench &b = started();
		b.fly_to_fw(20.f);
		ASSERT_EQ(b.out.status.vehicle_vtol_state, vvs::VEHICLE_VTOL_STATE_FW) << c.what;
		b.in.vx = c.vx;
		b.in.v_xy_valid = c.v_xy_valid;
		b.in.airspeed = c.airspeed;
		b.action(action_request_s::ACTION_VTOL_TRANSITION_TO_MULTICOPTER);
		double mc_at = -1.0;
		float weight_at_1s = NAN;
		bool saw_back = false;
		b.run(3.0, [&](double t) {
			// Collected on every step because the slow rows leave the back transition almost at
			// once, yet must still pass through it.
			saw_back |= b.out.status.vehicle_vtol_state == vvs::VEHICLE_VTOL_STATE_TRANSITION_TO_MC;

			// Output divided by input gives the multicopter weight directly.
			if (std::fabs(t - 1.0) < 0.005) { weight_at_1s = b.out.torque[0].xyz[0] / b.in.mc_torque[0]; }

			if (mc_at < 0.0 && b.out.status.vehicle_vtol_state == vvs::VEHICLE_VTOL_STATE_MC) { mc_at = t; }
		});
		EXPECT_TRUE(saw_back) << c.what;
		EXPECT_NEAR(mc_at, c.end_s, 0.05) << c.what;

		if (c.weight_at_1s >= 0.0) { EXPECT_NEAR(weight_at_1s, c.weight_at_1s, 0.02) << c.what; }
	}
}

TEST_F(VtolAttControlTest, TransitionCommandsAndTheirAnswers)
{
	struct Case {
		const char *what;
		uint8_t nav_state;
		float param1;
		bool external;
		uint8_t target_system;
		uint8_t target_component;
		bool transitions;
		int answers;     // -1 none
	};
	constexpr uint8_t kPos = vehicle_status_s::NAVIGATION_STATE_POSCTL;
	constexpr uint8_t kTakeoff = vehicle_status_s::NAVIGATION_STATE_AUTO_TAKEOFF;
	// The numbers 3 and 4 ask for hover and forward flight; others, NAN included, are refused.
	// Hover during take-off is accepted although nothing changes, since the vehicle is already
	// hovering. The internal rows pair with external ones to show that the flag alters the answer,
	// not the decision.
	const Case cases[] = {
		{"to FW", kPos, 4.f, true, 0, 0, true, ack::VEHICLE_CMD_RESULT_ACCEPTED},
		{"to FW, addressed to this vehicle", kPos, 4.f, true, 1, 1, true, ack::VEHICLE_CMD_RESULT_ACCEPTED},
		{"to FW, internal", kPos, 4.f, false, 0, 0, true, -1},
		{"to FW in take-off", kTakeoff, 4.f, true, 0, 0, false, ack::VEHICLE_CMD_RESULT_TEMPORARILY_REJECTED},
		{"to FW in take-off, internal", kTakeoff, 4.f, false, 0, 0, false, -1},
		{"to FW in return", vehicle_status_s::NAVIGATION_STATE_AUTO_RTL, 4.f, true, 0, 0, false, ack::VEHICLE_CMD_RESULT_TEMPORARILY_REJECTED},
		{"to FW in land", vehicle_status_s::NAVIGATION_STATE_AUTO_LAND, 4.f, true, 0, 0, false, ack::VEHICLE_CMD_RESULT_TEMPORARILY_REJECTED},
		{"to FW in orbit", vehicle_status_s::NAVIGATION_STATE_ORBIT, 4.f, true, 0, 0, false, ack::VEHICLE_CMD_RESULT_TEMPORARILY_REJECTED},
		{"to MC in take-off", kTakeoff, 3.f, true, 0, 0, false, ack::VEHICLE_CMD_RESULT_ACCEPTED},
		{"state 5", kPos, 5.f, true, 0, 0, false, ack::VEHICLE_CMD_RESULT_TEMPORARILY_REJECTED},
		{"state 1", kPos, 1.f, true, 0, 0, false, ack::VEHICLE_CMD_RESULT_TEMPORARILY_REJECTED},
		{"NaN", kPos, NAN, true, 0, 0, false, ack::VEHICLE_CMD_RESULT_TEMPORARILY_REJECTED},
		{"another vehicle", kPos, 4.f, true, 2, 0, false, -1},
		{"another component", kPos, 4.f, true, 1, 191, false, -1},
	};

	for (const Case &c : cases) {
		restart();
		Bench &b = bench();
		b.in.nav_state = c.nav_state;
		b.in.airspeed = 5.f;
		started();
		// Empties the queue so that answers from the start are not counted for this command.
		b.acks();
		b.command(c.param1, 0.f, c.external, c.target_system, c.target_component);
		b.run(0.2);
		EXPECT_EQ(b.out.status.vehicle_vtol_state == vvs::VEHICLE_VTOL_STATE_TRANSITION_TO_FW, c.transitions) << c.what;
		const std::vector<vehicle_command_ack_s> answers = b.acks();

		if (c.answers < 0) {
			EXPECT_TRUE(answers.empty()) << c.what;

		} else {
			// Exactly one answer is required, and the assertion also keeps answers[0] from being
			// read on an empty list.
			ASSERT_EQ(answers.size(), 1u) << c.what;
			EXPECT_EQ(answers[0].command, vehicle_command_s::VEHICLE_CMD_DO_VTOL_TRANSITION) << c.what;
			EXPECT_EQ(answers[0].result, c.answers) << c.what;
			// The answer's target is 255 and 190, not the vehicle's own 1 and 1.
			EXPECT_EQ(answers[0].target_system, 255) << c.what;
			EXPECT_EQ(answers[0].target_component, 190) << c.what;
		}
	}
}

TEST_F(VtolAttControlTest, ReturnToLaunchAbandonsOnlyAFrontTransition)
{
	Bench &b = bench();
	b.in.airspeed = 5.f;
	started();
	b.command(4.f);
	b.run(0.5);
	ASSERT_EQ(b.out.status.vehicle_vtol_state, vvs::VEHICLE_VTOL_STATE_TRANSITION_TO_FW);
	// Only the navigation state changes here, no new transition command is sent, so the return to
	// hover comes from return-to-launch itself.
	b.in.nav_state = vehicle_status_s::NAVIGATION_STATE_AUTO_RTL;
	b.run(0.1);
	EXPECT_EQ(b.out.status.vehicle_vtol_state, vvs::VEHICLE_VTOL_STATE_MC);

	restart();
	Bench &fw = started();
	fw.fly_to_fw();
	ASSERT_EQ(fw.out.status.vehicle_vtol_state, vvs::VEHICLE_VTOL_STATE_FW);
	// The same change in completed forward flight must leave the phase alone, so the vehicle can
	// fly the return on its wings.
	fw.in.nav_state = vehicle_status_s::NAVIGATION_STATE_AUTO_RTL;
	fw.run(0.5);
	EXPECT_EQ(fw.out.status.vehicle_vtol_state, vvs::VEHICLE_VTOL_STATE_FW);
}

TEST_F(VtolAttControlTest, StatusIsRepublishedOnceASecond)
{
	Bench &b = started();
	const int before = b.out.status_count;
	// The extra 0.05 s keeps the end of the run off the third one-second boundary, where the count
	// could be 2 or 3.
	b.run(3.05);
	EXPECT_EQ(b.out.status_count - before, 3);
	EXPECT_EQ(b.out.status.vehicle_vtol_state, vvs::VEHICLE_VTOL_STATE_MC);
}

TEST_F(VtolAttControlTest, InForwardFlightOnlyTheFixedWingChainWakesTheModule)
{
	Bench &b = started();
	b.fly_to_fw();
	ASSERT_EQ(b.out.status.vehicle_vtol_state, vvs::VEHICLE_VTOL_STATE_FW);
	b.in.publish_fw = false;
	// Lets messages already on their way be handled before the timestamp is noted. The multicopter
	// chain keeps publishing, so a timestamp that then stands still shows that its torque does not
	// wake the module.
	b.run(0.05);
	const hrt_abstime last = b.out.thrust[0].timestamp;
	b.run(0.5);
	EXPECT_EQ(b.out.thrust[0].timestamp, last);
	b.in.publish_fw = true;
	b.run(0.05);
	EXPECT_GT(b.out.thrust[0].timestamp, last);

	// in hover the fixed-wing chain alone does not wake it
	b.action(action_request_s::ACTION_VTOL_TRANSITION_TO_MULTICOPTER);
	// Zero ground speed ends the back transition at once, which is why 0.2 s is enough to reach
	// hover.
	b.in.vx = 0.f;
	b.run(0.2);
	ASSERT_EQ(b.out.status.vehicle_vtol_state, vvs::VEHICLE_VTOL_STATE_MC);
	b.in.publish_mc = false;
	b.run(0.05);
	const hrt_abstime hover_last = b.out.thrust[0].timestamp;
	b.run(0.5);
	EXPECT_EQ(b.out.thrust[0].timestamp, hover_last);
}

TEST_F(VtolAttControlTest, SpoilersWhileLandingInHover)
{
	param_test::set_float("VT_SPOILER_MC_LD", 0.4f);
	struct Case {
		bool auto_mode, land_setpoint;
		uint8_t nav_state;
		float spoilers;
	};
	// Spoilers open for a land setpoint in auto mode or for the descend state. The last row shows
	// that the land navigation state without a land setpoint is not enough.
	const Case cases[] = {{true, true, vehicle_status_s::NAVIGATION_STATE_AUTO_LAND, 0.4f},
		{true, false, vehicle_status_s::NAVIGATION_STATE_DESCEND, 0.4f},
		{true, false, vehicle_status_s::NAVIGATION_STATE_AUTO_LAND, 0.f}};

	for (const Case &c : cases) {
		restart();
		param_test::set_float("VT_SPOILER_MC_LD", 0.4f);
		vIDI::Subscription spoilers_sub{ORB_ID(spoilers_setpoint)};
		vIDI::Subscription flaps_sub{ORB_ID(flaps_setpoint)};
		Bench &b = bench();
		b.in.auto_mode = c.auto_mode;
		b.in.land_setpoint = c.land_setpoint;
		b.in.nav_state = c.nav_state;
		started();
		normalized_unsigned_setpoint_s spoilers{};
		normalized_unsigned_setpoint_s flaps{};
		// Both topics must have been published even when their value is zero; the assertions stop
		// the row before default-initialised messages could pass for a real zero.
		ASSERT_TRUE(spoilers_sub.copy(&spoilers));
		ASSERT_TRUE(flaps_sub.copy(&flaps));
		EXPECT_FLOAT_EQ(spoilers.normalized_setpoint, c.spoilers);
		EXPECT_FLOAT_EQ(flaps.normalized_setpoint, 0.f);
	}
}
