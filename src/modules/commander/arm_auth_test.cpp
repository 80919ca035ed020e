// The commander started by its shell command with COM_ARM_AUTH_REQ 1 and an authoriser played by the test on
// vehicle_command / vehicle_command_ack: grants, each denial, no answer around COM_ARM_AUTH_TO, answers that do
// not count, the grant's expiry, per COM_ARM_AUTH_MET.

#include <gtest/gtest.h>

#include "commander_inputs_test_helper.h"
#include "commander_shell_test_helper.h"

#include <vidi/topics/vehicle_command.h>
#include <vidi/topics/vehicle_command_ack.h>
#include <vidi/topics/vehicle_status.h>

#include <string>

using ack = vehicle_command_ack_s;
using commander_test::Inputs;
using commander_test::latest;

namespace
{

// One set of inputs for the process: a second would advertise the next sensor instances, which the
// commander's checks do not read.
Inputs &inputs()
{
	param_test::start();
	// Built on the first call and not deleted, so its destructor does not run at process exit.
	static Inputs *in = new Inputs;
	return *in;
}

} // namespace

// The fixture drives the commander from outside: a test calls start(), sends shell commands, lets
// time pass with in.run() in microseconds, and plays the authoriser with requests() and answer().
// Results are read from the published status and the recorded operator texts, so a step needs an
// in.run() before it can be checked.
class ArmAuthTest : public testing::Test
{
protected:
	static void SetUpTestSuite() { param_test::start(); }

	void SetUp() override
	{
		commander_test::setCalibratedImuOnly();
		param_test::set_int("COM_ARM_AUTH_REQ", 1);
		_commands.subscribe();
	}

	void TearDown() override
	{
		// Stopped first, so that the commander does not run on while the parameter store is reset
		// under it.
		commander({"stop"});
		param_test::reset_store();
	}

	// Sets the method and the time-out before the commander starts. A failed ASSERT ends this
	// method alone; the test body still goes on.
	void start(int32_t method, float timeout_s = 1.f)
	{
		param_test::set_int("COM_ARM_AUTH_MET", method);
		param_test::set_float("COM_ARM_AUTH_TO", timeout_s);
		ASSERT_EQ(commander({"start"}), 0);
		in.run(1500000);
		ASSERT_EQ(commander({"mode", "stabilized"}), 0);
		in.run(100000);
		// Drains what was published during start-up, and the texts are cleared next, so a test
		// counts and sees its own attempts alone.
		requests();
		in.records.texts.clear();
	}

	// Authorisation requests sent to the authoriser (system 10) since the last call.
	int requests()
	{
		int n = 0;
		vehicle_command_s cmd;

		// Empties the subscription, so a second call with nothing new returns 0 and leaves
		// _last_request at the newest request seen before.
		while (_commands.update(&cmd)) {
			if (cmd.command == vehicle_command_s::VEHICLE_CMD_ARM_AUTHORIZATION_REQUEST) {
				EXPECT_EQ(cmd.target_system, 10);
				EXPECT_EQ(cmd.param1, 0.f);
				_last_request = cmd.timestamp;
				++n;
			}
		}

		return n;
	}

	void answer(uint8_t result, uint8_t param1, int32_t param2, uint8_t target = 1, hrt_abstime stamp = 0)
	{
		vehicle_command_ack_s a{};
		a.command = vehicle_command_s::VEHICLE_CMD_ARM_AUTHORIZATION_REQUEST;
		a.result = result;
		a.result_param1 = param1;
		a.result_param2 = param2;
		a.target_system = target;
		// A stamp of 0 stands for now. Other values let a test place the answer just before the
		// request or exactly at it.
		a.timestamp = stamp ? stamp : hrt_absolute_time();
		_ack_pub.publish(a);
	}

	bool armed() { return latest<vehicle_status_s>(ORB_ID(vehicle_status)).arming_state == vehicle_status_s::ARMING_STATE_ARMED; }

	bool sawAuthText() const
	{
		for (const std::string &t : in.records.texts) {
			// With position 0, rfind looks at the start of the text alone, so this is a prefix
			// test.
			if (t.rfind("Arm auth:", 0) == 0) {
				return true;
			}
		}

		return false;
	}

	void disarm()
	{
		commander({"disarm"});
		in.run(100000);
		ASSERT_FALSE(armed());
	}

	Inputs &in{inputs()};
	hrt_abstime _last_request{0};

private:
	vIDI::Subscription _commands{ORB_ID(vehicle_command)};
	vIDI::Publication<vehicle_command_ack_s> _ack_pub{ORB_ID(vehicle_command_ack)};
};

TEST_F(ArmAuthTest, OneRequestGrantArmsWhileTheLoopRuns)
{
	start(0);
	commander({"arm"});
	in.run(100000);
	EXPECT_EQ(requests(), 1);
	EXPECT_FALSE(armed());
	const hrt_abstime status_before = latest<vehicle_status_s>(ORB_ID(vehicle_status)).timestamp;
	// This ends 0.7 s after the request, still inside the 1 s time-out.
	in.run(600000); // waiting does not hold the loop: the status keeps coming
	EXPECT_GT(latest<vehicle_status_s>(ORB_ID(vehicle_status)).timestamp, status_before);
	EXPECT_FALSE(armed());
	answer(ack::VEHICLE_CMD_RESULT_IN_PROGRESS, 0, 0);
	in.run(200000); // 0.9 s after the request, in progress: still waiting
	EXPECT_FALSE(armed());
	EXPECT_FALSE(sawAuthText());
	answer(ack::VEHICLE_CMD_RESULT_ACCEPTED, 0, 60);
	in.run(100000);
	EXPECT_TRUE(armed());
	EXPECT_TRUE(in.sawText("Arm auth: Authorized for the next 60 seconds"));
	EXPECT_EQ(requests(), 0);
}

TEST_F(ArmAuthTest, EachDenialGivesItsTextAndDoesNotArm)
{
	struct Case {
		uint8_t result;
		uint8_t reason;
		int32_t param2;
		const char *text; // nullptr: none
	};
	const Case cases[] = {
		{ack::VEHICLE_CMD_RESULT_DENIED, ack::ARM_AUTH_DENIED_REASON_GENERIC, 0, "Arm auth: Denied"},
		{ack::VEHICLE_CMD_RESULT_DENIED, ack::ARM_AUTH_DENIED_REASON_NONE, 0, nullptr},
		{ack::VEHICLE_CMD_RESULT_DENIED, ack::ARM_AUTH_DENIED_REASON_INVALID_WAYPOINT, 7, "Arm auth: Denied, waypoint 7 have a invalid value"},
		{ack::VEHICLE_CMD_RESULT_DENIED, ack::ARM_AUTH_DENIED_REASON_TIMEOUT, 0, "Arm auth: Denied by timeout in authorizer"},
		{ack::VEHICLE_CMD_RESULT_DENIED, ack::ARM_AUTH_DENIED_REASON_AIRSPACE_IN_USE, 0, "Arm auth: Denied because airspace is in use"},
		{ack::VEHICLE_CMD_RESULT_DENIED, ack::ARM_AUTH_DENIED_REASON_BAD_WEATHER, 0, "Arm auth: Denied because of bad weather"},
		{ack::VEHICLE_CMD_RESULT_FAILED, 9, 0, "Arm auth: Denied"},
		{ack::VEHICLE_CMD_RESULT_TEMPORARILY_REJECTED, 0, 0, "Arm auth: Temporarily rejected"},
	};
	// One commander serves all cases, so each case also shows that the denial before it left
	// nothing pending.
	start(0);

	for (const Case &c : cases) {
		SCOPED_TRACE(std::to_string(c.result) + "/" + std::to_string(c.reason));
		in.records.texts.clear();
		commander({"arm"});
		in.run(100000);
		EXPECT_EQ(requests(), 1); // each attempt asks anew
		answer(c.result, c.reason, c.param2);
		in.run(100000);
		EXPECT_FALSE(armed());

		if (c.text) {
			EXPECT_TRUE(in.sawText(c.text));

		} else {
			EXPECT_FALSE(sawAuthText());
		}

		in.run(1000000); // beyond the time-out: the denial was final, no late "No response"
		EXPECT_FALSE(in.sawText("Arm auth: No response"));
		EXPECT_FALSE(armed());
	}
}

TEST_F(ArmAuthTest, NoAnswerEndsAtTheTimeOut)
{
	// Two values show that the limit follows the parameter. With 2 s the first run ends at 1.9 s
	// and the second at 2.1 s.
	for (const float timeout : {1.f, 2.f}) {
		SCOPED_TRACE(timeout);
		start(0, timeout);
		const hrt_abstime t = hrt_absolute_time();
		commander({"arm"});
		in.run(hrt_abstime(timeout * 1e6f) - 100000); // 0.1 s before
		EXPECT_EQ(requests(), 1);
		EXPECT_FALSE(in.sawText("Arm auth: No response"));
		// Computed from t, so an overshoot of the earlier run does not add up.
		in.run(t + hrt_abstime(timeout * 1e6f) + 100000 - hrt_absolute_time()); // 0.1 s after
		EXPECT_TRUE(in.sawText("Arm auth: No response"));
		answer(ack::VEHICLE_CMD_RESULT_ACCEPTED, 0, 60); // too late
		in.run(100000);
		EXPECT_FALSE(armed());
		EXPECT_FALSE(in.sawText("Arm auth: Authorized for the next 60 seconds"));
		commander({"stop"});
	}
}

TEST_F(ArmAuthTest, AGrantJustBeforeTheTimeOutArms)
{
	start(0, 1.f);
	commander({"arm"});
	in.run(900000);
	answer(ack::VEHICLE_CMD_RESULT_ACCEPTED, 0, 60);
	// At 0.95 s the vehicle must be armed already, before the 1 s limit is reached.
	in.run(50000);
	EXPECT_TRUE(armed());
	EXPECT_FALSE(in.sawText("Arm auth: No response"));
}

TEST_F(ArmAuthTest, AnswersForAnotherSystemOrOlderThanTheRequestDoNotCount)
{
	start(0);
	commander({"arm"});
	in.run(100000);
	ASSERT_EQ(requests(), 1);
	// One answer is addressed to system 2, the next is stamped one microsecond before the request.
	// Both are passed over without a text and leave the request waiting.
	answer(ack::VEHICLE_CMD_RESULT_ACCEPTED, 0, 60, 2);
	answer(ack::VEHICLE_CMD_RESULT_ACCEPTED, 0, 60, 1, _last_request - 1);
	in.run(100000);
	EXPECT_FALSE(armed());
	EXPECT_FALSE(sawAuthText());
	// The same stamp as the request is enough: the limit is inclusive.
	answer(ack::VEHICLE_CMD_RESULT_ACCEPTED, 0, 60, 1, _last_request);
	in.run(100000);
	EXPECT_TRUE(armed());
}

TEST_F(ArmAuthTest, TwoStepRefusesOnceThenArmsWithinTheGrant)
{
	start(1);
	commander({"arm"});
	in.run(100000);
	EXPECT_FALSE(armed());
	EXPECT_TRUE(in.sawText("Arm auth: Requesting authorization..."));
	EXPECT_EQ(requests(), 1);
	commander({"arm"}); // still waiting: refused, no second request
	in.run(100000);
	EXPECT_FALSE(armed());
	EXPECT_EQ(requests(), 0);

	answer(ack::VEHICLE_CMD_RESULT_ACCEPTED, 0, 2);
	const hrt_abstime granted = hrt_absolute_time();
	in.run(100000);
	EXPECT_FALSE(armed()); // a grant alone does not arm with this method
	EXPECT_TRUE(in.sawText("Arm auth: Authorized for the next 2 seconds"));
	in.run(granted + 1900000 - hrt_absolute_time());
	commander({"arm"}); // 1.9 s into a 2 s grant
	in.run(50000);
	EXPECT_TRUE(armed());
	EXPECT_EQ(requests(), 0);
	// Disarming has to come before the expiry check, because arm() leaves an armed vehicle as it
	// is and would not ask.
	disarm();

	// Arming and disarming took the clock to about 2.05 s after the grant; this adds the rest up
	// to 2.1 s, just past its 2 s.
	in.run(granted + 2100000 - hrt_absolute_time());
	in.records.texts.clear();
	commander({"arm"}); // expired: asks again
	in.run(100000);
	EXPECT_FALSE(armed());
	EXPECT_EQ(requests(), 1);
	EXPECT_TRUE(in.sawText("Arm auth: Requesting authorization..."));

	answer(ack::VEHICLE_CMD_RESULT_ACCEPTED, 0, 0); // a zero-second grant expires at once
	in.run(100000);
	in.records.texts.clear();
	commander({"arm"});
	in.run(100000);
	EXPECT_FALSE(armed());
	EXPECT_EQ(requests(), 1);
}

TEST_F(ArmAuthTest, AMethodBeyondTheKnownOnesIsTheOneRequestMethod)
{
	// Methods 0 and 1 are the known ones. The missing "Requesting authorization" text and the
	// arming on the grant itself tell method 0 from method 1.
	start(5);
	commander({"arm"});
	in.run(100000);
	EXPECT_EQ(requests(), 1);
	EXPECT_FALSE(in.sawText("Arm auth: Requesting authorization..."));
	answer(ack::VEHICLE_CMD_RESULT_ACCEPTED, 0, 60);
	in.run(100000);
	EXPECT_TRUE(armed());
}

TEST_F(ArmAuthTest, WithoutTheRequirementArmingAsksNobody)
{
	// start() does not touch this parameter, so the 0 replaces the 1 from SetUp() and holds until
	// TearDown().
	param_test::set_int("COM_ARM_AUTH_REQ", 0);
	start(0);
	commander({"arm"});
	in.run(100000);
	EXPECT_TRUE(armed());
	EXPECT_EQ(requests(), 0);
}
