// manual_control: source selection by mode and priority, the arm gesture held for a second, the
// kill gesture, a mode slot becoming a mode request, the switches' requests (return, kill,
// termination, transition, gear, video, photo), the arm switch turning the arm gesture off and yaw
// airmode turned to roll/pitch on a multicopter, against a module fed with published inputs.

#include <gtest/gtest.h>

#include "ManualControlSelector.hpp"

#include <drivers/drv_hrt.h>
#include <kav_os/kav_os.h>
#include <lib/parameters/param.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <vidi/Publication.hpp>
#include <vidi/PublicationMulti.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/topics/action_request.h>
#include <vidi/topics/landing_gear.h>
#include <vidi/topics/manual_control_setpoint.h>
#include <vidi/topics/manual_control_switches.h>
#include <vidi/topics/vehicle_command.h>
#include <vidi/topics/vehicle_status.h>

#include <vector>

// The module's entry point is called directly, so the tests start and stop it with the same words
// as the shell.
extern "C" int manual_control_main(int argc, char *argv[]);

namespace
{

// In microseconds, so half a second.
constexpr uint64_t kTimeout = 500000;

// Builds a valid sample with centred sticks. The selector judges age by timestamp_sample, so t
// decides when the sample expires.
manual_control_setpoint_s sample(uint8_t source, hrt_abstime t)
{
	manual_control_setpoint_s s{};
	s.timestamp = s.timestamp_sample = t;
	s.valid = true;
	s.data_source = source;
	return s;
}

// Gives a fresh selector that holds no input and has seen no first source.
ManualControlSelector selector(RcInMode mode)
{
	ManualControlSelector s;
	s.setRcInMode(int32_t(mode));
	s.setTimeout(kTimeout);
	return s;
}

// At 1.1 s the RC sample is 0.1 s old, so the MAVLink sample is refused. By 1.6 s the RC sample
// has passed its limit of 1.5 s; the update drops it first and then accepts MAVLink in the same
// call.
TEST(Selector, FallbackKeepsTheSourceUntilItTimesOut)
{
	ManualControlSelector s = selector(RcInMode::RcOrMavlinkWithFallback);
	s.updateWithNewInputSample(1000000, sample(manual_control_setpoint_s::SOURCE_RC, 1000000), 0);
	s.updateWithNewInputSample(1100000, sample(manual_control_setpoint_s::SOURCE_MAVLINK_0, 1100000), 1);
	EXPECT_EQ(s.setpoint().data_source, manual_control_setpoint_s::SOURCE_RC);
	s.updateWithNewInputSample(1600000, sample(manual_control_setpoint_s::SOURCE_MAVLINK_0, 1600000), 1);
	EXPECT_EQ(s.setpoint().data_source, manual_control_setpoint_s::SOURCE_MAVLINK_0);
	EXPECT_EQ(s.instance(), 1);
}

// After one second the RC sample has expired, yet the remembered first source still refuses
// MAVLink. The result is no input at all, with instance -1, rather than a fallback.
TEST(Selector, KeepFirstNeverTakesAnotherSource)
{
	ManualControlSelector s = selector(RcInMode::RcOrMavlinkKeepFirst);
	s.updateWithNewInputSample(1000000, sample(manual_control_setpoint_s::SOURCE_RC, 1000000), 0);
	s.updateWithNewInputSample(2000000, sample(manual_control_setpoint_s::SOURCE_MAVLINK_0, 2000000), 1);
	EXPECT_FALSE(s.setpoint().valid);
	EXPECT_EQ(s.instance(), -1);
}

// The samples are 10 ms apart, so the held input never times out and each change comes from
// priority alone. Link 3 cannot replace link 2, link 1 can, and RC then replaces link 1.
TEST(Selector, PriorityRcThenAscendingMavlink)
{
	ManualControlSelector s = selector(RcInMode::PriorityRcThenMavlinkAscending);
	s.updateWithNewInputSample(1000000, sample(manual_control_setpoint_s::SOURCE_MAVLINK_2, 1000000), 1);
	s.updateWithNewInputSample(1010000, sample(manual_control_setpoint_s::SOURCE_MAVLINK_3, 1010000), 2);
	EXPECT_EQ(s.setpoint().data_source, manual_control_setpoint_s::SOURCE_MAVLINK_2);
	s.updateWithNewInputSample(1020000, sample(manual_control_setpoint_s::SOURCE_MAVLINK_1, 1020000), 2);
	EXPECT_EQ(s.setpoint().data_source, manual_control_setpoint_s::SOURCE_MAVLINK_1);
	s.updateWithNewInputSample(1030000, sample(manual_control_setpoint_s::SOURCE_RC, 1030000), 0);
	EXPECT_EQ(s.setpoint().data_source, manual_control_setpoint_s::SOURCE_RC);
}

// Covers two separate refusals: a good sample under a mode that accepts none, and a sample from
// the right source whose own valid flag is false.
TEST(Selector, DisabledNeverValidAndInvalidSamplesRefused)
{
	ManualControlSelector off = selector(RcInMode::DisableManualControl);
	off.updateWithNewInputSample(1000000, sample(manual_control_setpoint_s::SOURCE_RC, 1000000), 0);
	EXPECT_FALSE(off.setpoint().valid);

	ManualControlSelector rc = selector(RcInMode::RcOnly);
	manual_control_setpoint_s invalid = sample(manual_control_setpoint_s::SOURCE_RC, 1000000);
	invalid.valid = false;
	rc.updateWithNewInputSample(1000000, invalid, 0);
	EXPECT_FALSE(rc.setpoint().valid);
}

// The entry point takes writable strings, so the words are copied into local arrays. A verb longer
// than 15 characters would be cut off by snprintf.
int command(const char *verb)
{
	char name[] = "manual_control";
	char word[16];
	snprintf(word, sizeof(word), "%s", verb);
	char *argv[] {name, word, nullptr};
	return manual_control_main(2, argv);
}

class ManualControlTest : public testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		param_test::start();
		// The tests change many parameters, and none of these changes should set off an automatic
		// save.
		param_control_autosave(false);
	}

	// Each test sets only the parameters it cares about and relies on the defaults for the rest.
	void SetUp() override { param_reset_all(); }

	void TearDown() override
	{
		// The module is stopped and given 50 ms before the parameters go back to their defaults,
		// so that the reset does not reach it while it runs. The result is ignored because a test
		// may have stopped the module already.
		command("stop");
		kav_usleep(50000);
		param_reset_all();
	}

	// RC sticks every 20 ms for duration_us, with the switch record when given.
	void fly(hrt_abstime duration_us, float throttle, float yaw, const manual_control_switches_s *switches = nullptr,
		 float roll = 0.05f, float pitch = 0.05f)
	{
		// The time is measured by the clock, not by counting samples, so 900000 us gives about 45
		// samples. The default roll and pitch of 0.05 lie within the 0.1 band around the centre,
		// which lets the arm and disarm gestures be seen.
		const hrt_abstime end = hrt_absolute_time() + duration_us;

		while (hrt_absolute_time() < end) {
			manual_control_setpoint_s s = sample(manual_control_setpoint_s::SOURCE_RC, hrt_absolute_time());
			s.throttle = throttle;
			s.yaw = yaw;
			s.roll = roll;
			s.pitch = pitch;
			_input_pub.publish(s);

			if (switches != nullptr) {
				// Only the copy is stamped, so the caller's record can be changed and flown again
				// with its other switches as they were.
				manual_control_switches_s sw = *switches;
				sw.timestamp = sw.timestamp_sample = hrt_absolute_time();
				_switches_pub.publish(sw);
			}

			// The pause both sets the sample rate and gives the module time to answer before the
			// requests are collected.
			kav_usleep(20000);
			action_request_s request;

			// Takes all waiting requests, not just the newest. They add up over several calls
			// until a test clears the list.
			while (_action_sub.update(&request)) { _actions.push_back(request); }
		}
	}

	vIDI::PublicationMulti<manual_control_setpoint_s> _input_pub{ORB_ID(manual_control_input)};
	vIDI::Publication<manual_control_switches_s> _switches_pub{ORB_ID(manual_control_switches)};
	// Created with the fixture, before a test starts the module, so the first request is not
	// missed.
	vIDI::Subscription _action_sub{ORB_ID(action_request)};
	vIDI::Subscription _setpoint_sub{ORB_ID(manual_control_setpoint)};
	std::vector<action_request_s> _actions;
};

TEST_F(ManualControlTest, ArmGestureHeldASecondSendsOneArmRequest)
{
	_input_pub.advertise();
	ASSERT_EQ(command("start"), 0);
	// 0.9 s is just short of the one-second hold, so nothing may be sent yet.
	fly(900000, -0.9f, 0.95f);
	EXPECT_TRUE(_actions.empty());
	// The hold carries on from the call before and reaches 2.4 s in total. One request is
	// expected, which shows that holding on does not repeat it.
	fly(1500000, -0.9f, 0.95f);
	ASSERT_EQ(_actions.size(), 1u);
	EXPECT_EQ(_actions[0].action, action_request_s::ACTION_ARM);
	EXPECT_EQ(_actions[0].source, action_request_s::SOURCE_STICK_GESTURE);

	manual_control_setpoint_s setpoint{};
	ASSERT_TRUE(_setpoint_sub.copy(&setpoint));
	EXPECT_TRUE(setpoint.valid);
	EXPECT_FLOAT_EQ(setpoint.yaw, 0.95f);

	// Centring the sticks ends the gesture; only then can a second hold send another request. The
	// list was not cleared, so the count goes from 1 to 2.
	fly(200000, 0.f, 0.f);
	fly(1200000, -0.9f, 0.95f);
	EXPECT_EQ(_actions.size(), 2u);
}

// The stick gestures on each side of their edges: arm with throttle below -0.8, yaw above 0.9 and the
// right stick within 0.1 of its centre, disarm with yaw below -0.9; each after 1 s of holding.
TEST_F(ManualControlTest, GestureThresholdsAndHoldTime)
{
	// Each row expecting no action moves a single axis 0.01 past its limit and keeps the others
	// within theirs, so a failure points to one threshold.
	const struct {
		float throttle, yaw, roll, pitch;
		int action;   // -1: none
	} cases[] = {
		{-0.81f, 0.91f, 0.09f, -0.09f, action_request_s::ACTION_ARM},
		{-0.79f, 0.91f, 0.f, 0.f, -1},
		{-0.81f, 0.89f, 0.f, 0.f, -1},
		{-0.81f, 0.91f, 0.11f, 0.f, -1},
		{-0.81f, 0.91f, 0.f, -0.11f, -1},
		{-0.81f, -0.91f, -0.09f, 0.09f, action_request_s::ACTION_DISARM},
		{-0.79f, -0.91f, 0.f, 0.f, -1},
		{-0.81f, -0.89f, 0.f, 0.f, -1},
		{-0.81f, -0.91f, 0.f, 0.11f, -1},
	};

	_input_pub.advertise();
	ASSERT_EQ(command("start"), 0);
	// Without this the first case would also measure the time the module needs to select an input,
	// and its timing bounds would not hold.
	fly(300000, 0.f, 0.f);   // the source is selected

	for (const auto &c : cases) {
		_actions.clear();
		// Taken before the first sample is published, so the measured time cannot be shorter than
		// the hold itself.
		const hrt_abstime start = hrt_absolute_time();
		fly(1500000, c.throttle, c.yaw, nullptr, c.roll, c.pitch);

		if (c.action < 0) {
			EXPECT_TRUE(_actions.empty()) << c.throttle << " " << c.yaw << " " << c.roll << " " << c.pitch;

		} else {
			ASSERT_EQ(_actions.size(), 1u) << c.yaw;
			EXPECT_EQ(_actions[0].action, c.action);
			EXPECT_EQ(_actions[0].source, action_request_s::SOURCE_STICK_GESTURE);
			// held from the first sample: requested with the sample 1 s later
			EXPECT_GE(_actions[0].timestamp - start, 1000000u) << c.yaw;
			// Samples come every 20 ms, so the request may follow the full second by one sample
			// period; 1 ms more is allowed for delay.
			EXPECT_LE(_actions[0].timestamp - start, 1021000u) << c.yaw;
		}

		// Releases the gesture, so that the next case starts its hold from zero.
		fly(100000, 0.f, 0.f);
	}
}

TEST_F(ManualControlTest, ModeSlotBecomesAModeRequest)
{
	param_test::set_int("COM_FLTMODE3", 7);
	_input_pub.advertise();
	ASSERT_EQ(command("start"), 0);
	manual_control_switches_s switches{};
	switches.mode_slot = 1;   // COM_FLTMODE1 -1: no request
	fly(200000, 0.f, 0.f, &switches);
	EXPECT_TRUE(_actions.empty());
	// Moving from slot 1 to slot 3 is the change that counts. The same record is then published
	// about five times but yields a single request.
	switches.mode_slot = 3;
	fly(100000, 0.f, 0.f, &switches);
	ASSERT_EQ(_actions.size(), 1u);
	EXPECT_EQ(_actions[0].action, action_request_s::ACTION_SWITCH_MODE);
	EXPECT_EQ(_actions[0].source, action_request_s::SOURCE_RC_MODE_SLOT);
	// The parameter value is translated, not passed on: 7 in COM_FLTMODE3 asks for navigation
	// state 14.
	EXPECT_EQ(_actions[0].mode, 14);
}

TEST_F(ManualControlTest, KillGestureOnlyWithItsHoldTime)
{
	// The negative hold time turns the gesture off, and the positive one asks for two seconds.
	for (const float hold_s : {-1.f, 2.f}) {
		param_test::set_float("MAN_KILL_GEST_T", hold_s);
		_input_pub.advertise();
		ASSERT_EQ(command("start"), 0);
		_actions.clear();
		// 1.8 s is below the two-second hold, so both runs stay silent here. The next 0.4 s brings
		// the total to 2.2 s, which is enough for the second run only.
		fly(1800000, -0.9f, -0.95f, nullptr, 0.95f, -0.95f);
		EXPECT_TRUE(_actions.empty()) << hold_s;
		fly(400000, -0.9f, -0.95f, nullptr, 0.95f, -0.95f);

		if (hold_s > 0.f) {
			// the right stick is not centred, so the disarm gesture is not seen
			ASSERT_EQ(_actions.size(), 1u);
			EXPECT_EQ(_actions[0].action, action_request_s::ACTION_KILL);
			EXPECT_EQ(_actions[0].source, action_request_s::SOURCE_STICK_GESTURE);

		} else {
			EXPECT_TRUE(_actions.empty());
		}

		// The module is started anew in each pass, so that it begins with the new hold time and
		// without a gesture in progress.
		command("stop");
		kav_usleep(50000);
		fly(600000, 0.f, 0.f);   // the input times out between the runs
	}
}

TEST_F(ManualControlTest, SwitchesBecomeRequests)
{
	using S = manual_control_switches_s;
	param_test::set_int("COM_FLTMODE1", 2);   // slot 1: Position
	// Both subscriptions exist before the module starts, so they can collect everything it
	// publishes during the steps.
	vIDI::Subscription gear_sub{ORB_ID(landing_gear)};
	vIDI::Subscription command_sub{ORB_ID(vehicle_command)};
	_input_pub.advertise();
	ASSERT_EQ(command("start"), 0);
	S sw{};
	sw.mode_slot = 1;
	sw.return_switch = sw.kill_switch = sw.video_switch = sw.photo_switch = S::SWITCH_POS_OFF;
	sw.termination_switch = sw.transition_switch = S::SWITCH_POS_OFF;
	// The gear switch begins without a position, unlike the others, to show that leaving this
	// state moves no gear.
	sw.gear_switch = S::SWITCH_POS_NONE;
	fly(300000, 0.f, 0.f, &sw);   // the module looks every 200 ms until an input is selected
	// the first record while disarmed sets the mode of its slot
	ASSERT_EQ(_actions.size(), 1u);
	EXPECT_EQ(_actions[0].mode, vehicle_status_s::NAVIGATION_STATE_POSCTL);
	_actions.clear();

	constexpr int kNone = -1;
	// Each step changes one switch through a member pointer and leaves the rest where earlier
	// steps put them. Order therefore matters: kill must go on before it can go off, and
	// termination stays on to the end without being requested again.
	const struct {
		uint8_t S::*sw;
		uint8_t position;
		int action;
		uint8_t source;
		uint8_t mode;
	} steps[] = {
		{&S::return_switch, S::SWITCH_POS_ON, action_request_s::ACTION_SWITCH_MODE, action_request_s::SOURCE_RC_SWITCH,
		 vehicle_status_s::NAVIGATION_STATE_AUTO_RTL},
		// back off: the mode slot's mode again
		{&S::return_switch, S::SWITCH_POS_OFF, action_request_s::ACTION_SWITCH_MODE, action_request_s::SOURCE_RC_MODE_SLOT,
		 vehicle_status_s::NAVIGATION_STATE_POSCTL},
		{&S::kill_switch, S::SWITCH_POS_ON, action_request_s::ACTION_KILL, action_request_s::SOURCE_RC_SWITCH, 0},
		{&S::kill_switch, S::SWITCH_POS_OFF, action_request_s::ACTION_UNKILL, action_request_s::SOURCE_RC_SWITCH, 0},
		{&S::termination_switch, S::SWITCH_POS_ON, action_request_s::ACTION_TERMINATION, action_request_s::SOURCE_RC_SWITCH, 0},
		{&S::transition_switch, S::SWITCH_POS_ON, action_request_s::ACTION_VTOL_TRANSITION_TO_FIXEDWING,
		 action_request_s::SOURCE_RC_SWITCH, 0},
		{&S::transition_switch, S::SWITCH_POS_OFF, action_request_s::ACTION_VTOL_TRANSITION_TO_MULTICOPTER,
		 action_request_s::SOURCE_RC_SWITCH, 0},
		{&S::gear_switch, S::SWITCH_POS_ON, kNone, 0, 0},    // from NONE: no gear either
		{&S::gear_switch, S::SWITCH_POS_OFF, kNone, 0, 0},
		{&S::gear_switch, S::SWITCH_POS_ON, kNone, 0, 0},
		{&S::video_switch, S::SWITCH_POS_ON, kNone, 0, 0},
		{&S::video_switch, S::SWITCH_POS_OFF, kNone, 0, 0},
		{&S::video_switch, S::SWITCH_POS_ON, kNone, 0, 0},
		{&S::photo_switch, S::SWITCH_POS_ON, kNone, 0, 0},
	};
	std::vector<int8_t> gear;

	for (const auto &st : steps) {
		sw.*st.sw = st.position;
		// 60 ms is about three records with the same positions, so a single request shows that the
		// module reacts to the change and not to each record.
		fly(60000, 0.f, 0.f, &sw);

		if (st.action == kNone) {
			EXPECT_TRUE(_actions.empty()) << int(st.position);

		} else {
			ASSERT_EQ(_actions.size(), 1u) << st.action;
			EXPECT_EQ(_actions[0].action, st.action);
			EXPECT_EQ(_actions[0].source, st.source);
			EXPECT_EQ(_actions[0].mode, st.mode);
		}

		_actions.clear();
		landing_gear_s g;

		// One read per step is enough, since a step moves the gear once at most.
		if (gear_sub.update(&g)) { gear.push_back(g.landing_gear); }
	}

	// gear: only the changes from a known position (down, then up)
	EXPECT_EQ(gear, (std::vector<int8_t> {landing_gear_s::GEAR_DOWN, landing_gear_s::GEAR_UP}));

	// video: mode then start, mode then stop (param2 1); photo: image mode, then one image (param3 1,
	// sequence 0); all to the camera component
	std::vector<uint32_t> commands;
	vehicle_command_s cmd;
	float stop_param2 = 0.f, photo_param3 = 0.f;

	// The commands are read only after the last step, so the topic's queue has to hold all six of
	// them.
	while (command_sub.update(&cmd)) {
		commands.push_back(cmd.command);
		EXPECT_EQ(cmd.target_component, 100);

		if (cmd.command == vehicle_command_s::VEHICLE_CMD_VIDEO_STOP_CAPTURE) { stop_param2 = cmd.param2; }

		if (cmd.command == vehicle_command_s::VEHICLE_CMD_IMAGE_START_CAPTURE) { photo_param3 = cmd.param3; }
	}

	// The three moves to ON on video and photo give two commands each. The video switch's move to
	// OFF adds none, and its second move to ON stops the recording.
	EXPECT_EQ(commands, (std::vector<uint32_t> {vehicle_command_s::VEHICLE_CMD_SET_CAMERA_MODE,
						    vehicle_command_s::VEHICLE_CMD_VIDEO_START_CAPTURE,
						    vehicle_command_s::VEHICLE_CMD_SET_CAMERA_MODE,
						    vehicle_command_s::VEHICLE_CMD_VIDEO_STOP_CAPTURE,
						    vehicle_command_s::VEHICLE_CMD_SET_CAMERA_MODE,
						    vehicle_command_s::VEHICLE_CMD_IMAGE_START_CAPTURE}));
	EXPECT_EQ(stop_param2, 1.f);
	EXPECT_EQ(photo_param3, 1.f);
}

TEST_F(ManualControlTest, ArmSwitchTurnsTheArmGestureOff)
{
	// A non-zero channel means that an arm switch is assigned.
	param_test::set_int("RC_MAP_ARM_SW", 5);
	// The wait is inside the capture because the message may be printed after the start command
	// has returned.
	const std::string out = param_test::capture([] { ASSERT_EQ(command("start"), 0); kav_usleep(50000); });
	// Starts at 1 so that a failed read cannot pass for the expected 0.
	int32_t gesture = 1;
	param_get(param_find("MAN_ARM_GESTURE"), &gesture);
	EXPECT_EQ(gesture, 0);
	EXPECT_NE(out.find("Arm stick gesture disabled if arm switch in use"), std::string::npos) << out;

	// and the gesture no longer arms
	_input_pub.advertise();
	// The same sticks held for longer than the usual second would arm if the gesture were still
	// on.
	fly(1500000, -0.9f, 0.95f);
	EXPECT_TRUE(_actions.empty());
}

TEST_F(ManualControlTest, YawAirmodeOfAMulticopterTurnedToRollPitch)
{
	// The value 2 is the yaw airmode, which the module is expected to lower to 1.
	param_test::set_int("MC_AIRMODE", 2);
	vIDI::Publication<vehicle_status_s> status_pub{ORB_ID(vehicle_status)};
	vehicle_status_s status{};
	status.vehicle_type = 1;   // rotary wing
	// Published before the start so that the vehicle type is there for the module to read.
	status_pub.publish(status);
	_input_pub.advertise();
	ASSERT_EQ(command("start"), 0);
	fly(300000, 0.f, 0.f);
	// the check runs at a parameter update, once the vehicle type is known
	param_test::set_float("COM_RC_STICK_OV", 40.f);
	// The module looks at parameter updates at most once a second, so the wait must be longer than
	// that.
	fly(1200000, 0.f, 0.f);
	// Starts at 0, which is neither the value set nor the one expected, so a failed read is
	// noticed.
	int32_t airmode = 0;
	param_get(param_find("MC_AIRMODE"), &airmode);
	EXPECT_EQ(airmode, 1);
}

} // namespace
