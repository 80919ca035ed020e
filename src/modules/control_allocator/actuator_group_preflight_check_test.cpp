// ActuatorGroupPreflightCheck through its topics: validation results and texts, the input limits, the
// 0.5 s run and its acknowledgements, cancellation, the overridden axis per group and the tilt override.

#include <gtest/gtest.h>

#include "ActuatorGroupPreflightCheck.hpp"

#include <bus_reset_test.h>
#include <kav_platform_common/log.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <vidi/Publication.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/topics/log_message.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace
{

using Ack = vehicle_command_ack_s;
using Check = ActuatorGroupPreflightCheck;
// Start time in microseconds. The tests hand the time to the check themselves, so the 0.5 s run
// needs no sleeping and its edges can be hit to the microsecond.
constexpr hrt_abstime T0 = 10000000;

// Stands in for the vehicle model and records the last tilt override it was given.
class TiltModel : public ActuatorEffectiveness
{
public:
	const char *name() const override { return "test"; }
	void overrideCollectiveTilt(bool enable, float collective_tilt) override
	{
		enabled = enable;
		tilt = collective_tilt;
	}
	bool enabled{false};
	// NaN compares equal to nothing, so a test that expects a tilt fails if the override was never
	// called.
	float tilt{NAN};
};

// Drives the check from outside: state() and command() publish its inputs, handleCommand() and
// updateState() run it at a chosen time, and acks(), log() and overridden() read the effects.
// Nothing runs in the background, so the results are there when a call returns.
class ActuatorGroupPreflightCheckTest : public testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		param_test::start();
		kav_log_initialize();
	}

	void SetUp() override
	{
		fresh();
		_acks.subscribe();
		_log.subscribe();
	}

	// A new check on an empty bus: a new reader would take the last command as new.
	void fresh()
	{
		vidi_test::reset_bus();
		// The new check is built before the assignment destroys the old one, so the bus has to be
		// empty by then. The tilt model is not replaced and keeps its last values.
		_check = std::make_unique<Check>();
	}

	void TearDown() override { vidi_test::reset_bus(); }

	// Publishes all three inputs each time, so a call replaces the whole state and fields not
	// named here are zero. The navigation state defaults to manual, so that changing it is a
	// deliberate step of a test.
	void state(bool armed, bool prearmed, bool landed, uint8_t nav_state = vehicle_status_s::NAVIGATION_STATE_MANUAL)
	{
		actuator_armed_s a{};
		a.armed = armed;
		a.prearmed = prearmed;
		_armed_pub.publish(a);
		vehicle_land_detected_s l{};
		l.landed = landed;
		_land_pub.publish(l);
		vehicle_status_s s{};
		s.nav_state = nav_state;
		_status_pub.publish(s);
	}

	void command(float group, float input, hrt_abstime now, bool external = true, bool tiltrotor = false)
	{
		vehicle_command_s cmd{};
		cmd.command = vehicle_command_s::VEHICLE_CMD_ACTUATOR_GROUP_TEST;
		// The group travels as a float and is rounded by the check: 1.4 runs group 1, while 6.6
		// becomes 7 and is refused.
		cmd.param1 = group;
		cmd.param2 = input;
		// The sender's ids must come back as the target of the acknowledgement.
		cmd.source_system = 255;
		cmd.source_component = 190;
		cmd.from_external = external;
		_cmd_pub.publish(cmd);
		_check->handleCommand(now, tiltrotor);
	}

	// Empties the queue, so each call returns only what came since the last one. Tests also call
	// it just to drop older acknowledgements before the step they look at.
	std::vector<Ack> acks()
	{
		std::vector<Ack> out;
		Ack ack;

		while (_acks.update(&ack)) { out.push_back(ack); }

		return out;
	}

	std::string log()
	{
		std::string text;
		log_message_s msg;

		while (_log.update(&msg)) { text += msg.text; text += "\n"; }

		return text;
	}

	// Control vectors after the overrides, from controllers' demand 0.1 on every axis.
	void overridden(Check::ControlVector (&c)[2], bool is_vtol)
	{
		// The 0.1 marks untouched axes, since no test uses it as an input. It is written anew on
		// each call, so the same array can be used again after the check has ended.
		for (int m = 0; m < 2; m++) { for (int a = 0; a < 6; a++) { c[m](a) = 0.1f; } }

		_check->applyOverrides(c, is_vtol, _model);
	}

	std::unique_ptr<Check> _check;
	TiltModel _model;
	vIDI::Subscription _acks{ORB_ID(vehicle_command_ack)};
	vIDI::Subscription _log{ORB_ID(log_message)};
	vIDI::Publication<vehicle_command_s> _cmd_pub{ORB_ID(vehicle_command)};
	vIDI::Publication<actuator_armed_s> _armed_pub{ORB_ID(actuator_armed)};
	vIDI::Publication<vehicle_land_detected_s> _land_pub{ORB_ID(vehicle_land_detected)};
	vIDI::Publication<vehicle_status_s> _status_pub{ORB_ID(vehicle_status)};
};

} // namespace

TEST_F(ActuatorGroupPreflightCheckTest, RefusalsCarryTheirTextAndResult)
{
	const float nan = std::numeric_limits<float>::quiet_NaN();
	const float inf = std::numeric_limits<float>::infinity();
	// Each row breaks a single condition and meets the others, so the text names the one under
	// test. Group 256 must not wrap to 0 in a narrow integer, and an input that is not finite is
	// denied rather than limited.
	const struct {
		float group, input;
		bool armed, prearmed, landed, tiltrotor;
		uint8_t result;
		const char *reason;
	} cases[] {
		{7.f, 0.5f, true, true, true, true, Ack::VEHICLE_CMD_RESULT_UNSUPPORTED, "unknown actuator group"},
		{6.6f, 0.5f, true, true, true, true, Ack::VEHICLE_CMD_RESULT_UNSUPPORTED, "unknown actuator group"},
		{-1.f, 0.5f, true, true, true, true, Ack::VEHICLE_CMD_RESULT_UNSUPPORTED, "unknown actuator group"},
		{256.f, 0.5f, true, true, true, true, Ack::VEHICLE_CMD_RESULT_UNSUPPORTED, "unknown actuator group"},
		{3.f, 0.5f, true, true, true, false, Ack::VEHICLE_CMD_RESULT_UNSUPPORTED, "not a tiltrotor"},
		{0.f, 0.5f, false, false, true, false, Ack::VEHICLE_CMD_RESULT_TEMPORARILY_REJECTED, "not (pre)armed"},
		{3.f, 0.5f, false, false, true, true, Ack::VEHICLE_CMD_RESULT_TEMPORARILY_REJECTED, "not (pre)armed"},
		{4.f, 0.5f, false, true, true, false, Ack::VEHICLE_CMD_RESULT_TEMPORARILY_REJECTED, "thrust test requires armed"},
		{6.f, 0.5f, false, true, true, false, Ack::VEHICLE_CMD_RESULT_TEMPORARILY_REJECTED, "thrust test requires armed"},
		{2.f, 0.5f, false, true, false, false, Ack::VEHICLE_CMD_RESULT_TEMPORARILY_REJECTED, "not landed"},
		{nan, 0.5f, true, true, true, false, Ack::VEHICLE_CMD_RESULT_DENIED, "invalid parameters"},
		{0.f, inf, true, true, true, false, Ack::VEHICLE_CMD_RESULT_DENIED, "invalid parameters"},
	};

	for (const auto &k : cases) {
		state(k.armed, k.prearmed, k.landed);
		acks();
		// Drops earlier log text, so that the search below can only find the message of this
		// command.
		log();
		command(k.group, k.input, T0, true, k.tiltrotor);
		const std::vector<Ack> a = acks();
		// Fatal, because the lines below read the first element.
		ASSERT_EQ(a.size(), 1u) << k.group << " " << k.reason;
		EXPECT_EQ(a[0].result, k.result) << k.group << " " << k.reason;
		EXPECT_EQ(a[0].command, vehicle_command_s::VEHICLE_CMD_ACTUATOR_GROUP_TEST);
		EXPECT_EQ(a[0].target_system, 255);
		EXPECT_EQ(a[0].target_component, 190);
		EXPECT_FALSE(a[0].from_external);
		EXPECT_NE(log().find(std::string("Actuator group preflight check rejected (") + k.reason + ")"),
			  std::string::npos) << k.reason;
		EXPECT_FALSE(_check->isActive()) << k.reason;
	}

	// Nothing published yet reads all false: not (pre)armed.
	fresh();
	command(1.f, 0.5f, T0);
	const std::vector<Ack> a = acks();
	ASSERT_EQ(a.size(), 1u);
	EXPECT_EQ(a[0].result, Ack::VEHICLE_CMD_RESULT_TEMPORARILY_REJECTED);
}

// Allowed on each side of the arming edges: groups 0..3 prearmed or armed, 4..6 armed.
TEST_F(ActuatorGroupPreflightCheckTest, ArmingRequirementPerGroup)
{
	for (int group = 0; group <= 6; group++) {
		for (int arm = 0; arm < 3; arm++) {   // 0 none, 1 prearmed, 2 armed
			fresh();
			// Armed is published without prearmed, so the last step shows that armed alone is
			// enough for groups 0..3 too.
			state(arm == 2, arm == 1, true);
			acks();
			// The tiltrotor flag is set for every group, so group 3 is not refused for the vehicle
			// type and only the arming decides.
			command(float(group), 0.5f, T0, true, true);
			const bool allowed = group >= 4 ? arm == 2 : arm >= 1;
			const std::vector<Ack> a = acks();
			ASSERT_EQ(a.size(), 1u);
			EXPECT_EQ(a[0].result, allowed ? Ack::VEHICLE_CMD_RESULT_IN_PROGRESS
				  : Ack::VEHICLE_CMD_RESULT_TEMPORARILY_REJECTED) << group << " " << arm;
			EXPECT_EQ(_check->isActive(), allowed) << group << " " << arm;
		}
	}
}

// Group 1, input 2.0, prearmed and landed: pitch held at 1.0 until 0.5 s, then accepted.
TEST_F(ActuatorGroupPreflightCheckTest, RunsHalfASecondThenAccepted)
{
	state(false, true, true);
	// Covers rounding and limiting in one command: 1.4 becomes group 1 and 2.0 becomes 1.0.
	command(1.4f, 2.f, T0);
	std::vector<Ack> a = acks();
	ASSERT_EQ(a.size(), 1u);
	EXPECT_EQ(a[0].result, Ack::VEHICLE_CMD_RESULT_IN_PROGRESS);
	EXPECT_EQ(a[0].timestamp, T0);

	// The end is inclusive: at 499999 us the override still holds, at 500000 us the check is over
	// and the controllers' 0.1 is back on the pitch axis.
	const struct { hrt_abstime dt; bool running; } steps[] {
		{0, true}, {250000, true}, {499999, true}, {500000, false},
	};

	for (const auto &s : steps) {
		_check->updateState(T0 + s.dt);
		EXPECT_EQ(_check->isActive(), s.running) << s.dt;
		Check::ControlVector c[2];
		overridden(c, false);

		for (int axis = 0; axis < 6; axis++) {
			EXPECT_FLOAT_EQ(c[0](axis), (s.running && axis == 1) ? 1.f : 0.1f) << s.dt << " " << axis;
			EXPECT_FLOAT_EQ(c[1](axis), 0.1f) << s.dt << " " << axis;
		}
	}

	a = acks();
	// A single acknowledgement for all four steps: the updates in between send none, and the last
	// one carries the time at which the check ended.
	ASSERT_EQ(a.size(), 1u);
	EXPECT_EQ(a[0].result, Ack::VEHICLE_CMD_RESULT_ACCEPTED);
	EXPECT_EQ(a[0].timestamp, T0 + 500000);
}

// Per group: the vector and axis replaced, on a VTOL and not, and the input limits.
TEST_F(ActuatorGroupPreflightCheckTest, OverriddenAxisPerGroup)
{
	// Torque groups 0..2 act on vector 1 on a VTOL and on vector 0 otherwise. Thrust groups 4..6
	// stay on vector 0 in both cases and use axis group - 1, so group 6 is axis 5. Inputs of -3
	// and -2 are limited to -1.
	const struct {
		int group;
		bool vtol;
		float input;
		int matrix, axis;
		float value;
	} cases[] {
		{0, false, 0.5f, 0, 0, 0.5f}, {0, true, 0.5f, 1, 0, 0.5f}, {1, true, -3.f, 1, 1, -1.f},
		{2, false, -0.3f, 0, 2, -0.3f}, {4, true, 0.2f, 0, 3, 0.2f}, {5, false, -2.f, 0, 4, -1.f},
		{6, true, -0.7f, 0, 5, -0.7f},
	};

	for (const auto &k : cases) {
		fresh();
		// Armed and not just prearmed, since the thrust groups would be refused otherwise.
		state(true, false, true);
		command(float(k.group), k.input, T0);
		ASSERT_TRUE(_check->isActive()) << k.group;
		Check::ControlVector c[2];
		overridden(c, k.vtol);
		EXPECT_FALSE(_model.enabled);

		for (int m = 0; m < 2; m++) {
			for (int axis = 0; axis < 6; axis++) {
				// Checks all twelve values, so a write to the wrong vector or a second axis shows
				// up as well.
				const bool hit = m == k.matrix && axis == k.axis;
				EXPECT_FLOAT_EQ(c[m](axis), hit ? k.value : 0.1f) << k.group << " " << m << " " << axis;
			}
		}
	}
}

// Group 3 on a tiltrotor: the tilt override with the input limited to 0..1, no axis replaced; it ends
// with the check.
TEST_F(ActuatorGroupPreflightCheckTest, CollectiveTiltOverride)
{
	// The lower limit is 0 here and not -1 as for the axes, so -0.5 gives a tilt of 0.
	const struct { float input, tilt; } cases[] { {-0.5f, 0.f}, {0.3f, 0.3f}, {1.5f, 1.f} };

	for (const auto &k : cases) {
		fresh();
		state(false, true, true);
		command(3.f, k.input, T0, true, true);
		ASSERT_TRUE(_check->isActive());
		Check::ControlVector c[2];
		overridden(c, true);
		EXPECT_TRUE(_model.enabled);
		EXPECT_FLOAT_EQ(_model.tilt, k.tilt) << k.input;

		for (int m = 0; m < 2; m++) { for (int a = 0; a < 6; a++) { EXPECT_FLOAT_EQ(c[m](a), 0.1f); } }

		_check->updateState(T0 + 500000);
		// The check reaches the model only through applyOverrides(), so one more call after the
		// end is needed to release the tilt. It also leaves the shared model disabled for the next
		// round.
		overridden(c, true);
		EXPECT_FALSE(_model.enabled);
	}
}

TEST_F(ActuatorGroupPreflightCheckTest, SecondCommandCancelsTheFirst)
{
	state(false, true, true);
	command(0.f, 0.5f, T0);
	acks();
	// Comes 0.2 s into the first run. The cancellation of the old check has to be acknowledged
	// before the start of the new one.
	command(1.f, -0.5f, T0 + 200000);
	const std::vector<Ack> a = acks();
	ASSERT_EQ(a.size(), 2u);
	EXPECT_EQ(a[0].result, Ack::VEHICLE_CMD_RESULT_CANCELLED);
	EXPECT_EQ(a[1].result, Ack::VEHICLE_CMD_RESULT_IN_PROGRESS);

	// The second runs its own 0.5 s.
	_check->updateState(T0 + 699999);
	EXPECT_TRUE(_check->isActive());
	Check::ControlVector c[2];
	overridden(c, false);
	// The roll override of the first command is gone, and only the pitch of the second one
	// remains.
	EXPECT_FLOAT_EQ(c[0](0), 0.1f);
	EXPECT_FLOAT_EQ(c[0](1), -0.5f);
	_check->updateState(T0 + 700000);
	EXPECT_FALSE(_check->isActive());

	// A rejected command leaves a running check alone.
	command(0.f, 0.5f, T0 + 800000);
	acks();
	command(7.f, 0.5f, T0 + 900000);
	EXPECT_TRUE(_check->isActive());
	// The one acknowledgement is the refusal; a cancelled check would have added a second.
	ASSERT_EQ(acks().size(), 1u);
}

// Loss of the arming condition, a mode change or leaving the ground cancels.
TEST_F(ActuatorGroupPreflightCheckTest, StopsOnStateChanges)
{
	// Every case starts armed, prearmed, landed and in manual mode, and the row gives the state
	// that follows. Losing one of the two arming flags is fine for group 0 as long as the other
	// holds, while group 4 needs armed itself.
	const struct {
		int group;
		bool armed, prearmed, landed;
		uint8_t nav;
		bool cancelled;
	} cases[] {
		{0, false, true, true, vehicle_status_s::NAVIGATION_STATE_MANUAL, false},
		{0, true, false, true, vehicle_status_s::NAVIGATION_STATE_MANUAL, false},
		{0, false, false, true, vehicle_status_s::NAVIGATION_STATE_MANUAL, true},
		{4, false, true, true, vehicle_status_s::NAVIGATION_STATE_MANUAL, true},
		{4, true, false, true, vehicle_status_s::NAVIGATION_STATE_MANUAL, false},
		{0, true, true, true, vehicle_status_s::NAVIGATION_STATE_POSCTL, true},
		{0, true, true, false, vehicle_status_s::NAVIGATION_STATE_MANUAL, true},
	};

	for (const auto &k : cases) {
		fresh();
		state(true, true, true);
		command(float(k.group), 0.5f, T0);
		// Drops the IN_PROGRESS of the start, so that only the reaction to the change is counted.
		acks();
		state(k.armed, k.prearmed, k.landed, k.nav);
		// Only 0.1 s have passed, so an end of the check can't come from the normal 0.5 s limit.
		_check->updateState(T0 + 100000);
		EXPECT_EQ(_check->isActive(), !k.cancelled) << k.group << " " << int(k.nav);
		const std::vector<Ack> a = acks();

		if (k.cancelled) {
			ASSERT_EQ(a.size(), 1u);
			EXPECT_EQ(a[0].result, Ack::VEHICLE_CMD_RESULT_CANCELLED);
			EXPECT_EQ(a[0].timestamp, T0 + 100000);

		} else {
			EXPECT_TRUE(a.empty());
		}
	}
}

TEST_F(ActuatorGroupPreflightCheckTest, InternalCommandRunsWithoutAcknowledgement)
{
	state(false, true, true);
	command(0.f, 0.5f, T0, false);
	EXPECT_TRUE(_check->isActive());
	// A refused internal command is silent as well, and it does not disturb the check that is
	// running.
	command(9.f, 0.5f, T0, false);
	_check->updateState(T0 + 500000);
	EXPECT_FALSE(_check->isActive());
	// Covers the start, the refusal and the normal end, none of which may send anything.
	EXPECT_TRUE(acks().empty());
}
