// commander on the virtual clock with published inputs: the records it publishes, arming and disarming,
// the command table and its answers, the navigation state, link and stick supervision, home.

#include <gtest/gtest.h>

#include "Commander.hpp"
#include "commander_shell_test_helper.h"
#include "mode_util.h"

#include <kav_os/time.h>
#include <kav_platform_common/tasks.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <vidi/Publication.hpp>
#include <vidi/PublicationMulti.hpp>
#include <vidi/topics/sensor_accel.h>
#include <vidi/topics/sensor_gyro.h>
#include <vidi/topics/system_power.h>
#include <vidi/topics/vehicle_angular_velocity.h>
#include <vidi/topics/vehicle_attitude.h>
#include <vidi/topics/vehicle_local_position.h>
#include <vidi/Subscription.hpp>
#include <vidi/topics/arming_check_reply.h>
#include <vidi/topics/arming_check_request.h>
#include <vidi/topics/button_event.h>
#include <vidi/topics/event.h>
#include <vidi/topics/led_control.h>
#include <vidi/topics/register_ext_component_reply.h>
#include <vidi/topics/register_ext_component_request.h>
#include <bus_reset_test.h>
#include <vidi/topics/mavlink_log.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

using vs = vehicle_status_s;

using ack = vehicle_command_ack_s;

namespace
{

// The task entry is a plain function with argc and argv, so the object under test reaches it
// through this global. It must be set before the task is spawned and may be deleted only once
// g_ended is true.
Commander *g_commander{nullptr};
// Set by the task as its last act, after run() has returned. Whoever spawns a commander must set
// it back to false first, otherwise the wait before the delete ends at once and the object is
// destroyed under a running task.
std::atomic<bool> g_ended{false};

int runCommander(int, char *[])
{
	g_commander->run();
	g_ended = true;
	return 0;
}

// A check that fails arming in every mode while `fail` is set.
class SwitchableCheck : public HealthAndArmingCheckBase
{
public:
	// Called by the commander whenever it evaluates its checks, so a flag changed by a test takes
	// effect with the next evaluation and not at once. Tests therefore step the clock between
	// setting a flag and looking at the status.
	void checkAndReport(const Context &, Report &reporter) override
	{
		if (fail) {
			reporter.armingCheckFailure(NavModes::All, HealthComponentIndex{28}, events::LogLevel::Error);
		}

		// Written at every call, also when false, so clearing the flag ends the loss with the next
		// check. RcLossFailsafe reads the same flag from the other side.
		reporter.failsafeFlags().manual_control_signal_lost = manual_control_lost;

		// Takes the right to run from Position alone. Return and Stabilized stay available, which
		// lets a test see one mode refused and another accepted under the same conditions.
		if (no_position) {
			reporter.clearCanRunBits(NavModes::PositionControl);
		}
	}

	// Stands for a system health failure: an ordinary arming command is then refused with the text
	// about resolving failures, and a forced internal one still arms.
	bool fail{false};
	// Has two effects: while armed it makes the failsafe double choose the return, and at arming
	// it makes the commander ignore the throttle stick.
	bool manual_control_lost{false};
	bool no_position{false};
};

// A failsafe that returns when the sticks are lost.
class RcLossFailsafe : public FailsafeBase
{
public:
	RcLossFailsafe() : FailsafeBase(nullptr) {}

	// Decides from the present arguments alone, with no delay and no latch: the action begins with
	// the first update that sees the loss while armed and ends with the first one that does not.
	// The mode handed back is the user's own, so the return shows up only through the selected
	// action.
	uint8_t update(hrt_abstime, const State &state, bool, bool, const failsafe_flags_s &flags) override
	{
		// The conditional binds last: it reads as (armed and lost) ? RTL : None. A disarmed
		// vehicle therefore gets no action, whatever the flags say.
		_selected_action = state.armed && flags.manual_control_signal_lost ? Action::RTL : Action::None;
		return state.user_intended_mode;
	}

protected:
	// Left empty because update() above makes the whole decision and does not call it.
	void checkStateAndMode(hrt_abstime, const State &, const failsafe_flags_s &) override {}
	Action checkModeFallback(const failsafe_flags_s &, uint8_t) const override { return Action::None; }
};

// A new commander sees the latest records of an earlier test: replace them by neutral ones.
void flushCommanderInputs()
{
	// Addressed to system 99 while the vehicle under test is system 1, so a new commander reads
	// these records and passes over them without an answer.
	vehicle_command_s other{};
	other.target_system = 99;
	vIDI::Publication<vehicle_command_s> commands{ORB_ID(vehicle_command)};

	// As many records as the queue holds, so that every older command is pushed out. A single one
	// would leave the rest of an earlier test's commands to be read and carried out, an arming
	// command for example.
	for (int i = 0; i < vehicle_command_s::ORB_QUEUE_LENGTH; ++i) {
		other.timestamp = hrt_absolute_time();
		commands.publish(other);
	}

	// a registration of an earlier test would be taken again: requests of nothing, answered and forgotten
	vIDI::Publication<register_ext_component_request_s> registrations{ORB_ID(register_ext_component_request)};

	for (int i = 0; i < register_ext_component_request_s::ORB_QUEUE_LENGTH; ++i) {
		// The request id stays 0, which differs from ExternalComponent::kRequestId, so an answer
		// to one of these is not mistaken for the answer to a real registration.
		register_ext_component_request_s nothing{};
		nothing.timestamp = hrt_absolute_time();
		registrations.publish(nothing);
	}

	// The valid flag stays false: a record is there, but it is no stick signal and must not select
	// Position mode as the first real sticks do.
	manual_control_setpoint_s manual{};
	manual.timestamp = hrt_absolute_time();
	vIDI::Publication<manual_control_setpoint_s> {ORB_ID(manual_control_setpoint)}.publish(manual);
	// On the ground, as most tests expect at their start. With a record in the air left behind, an
	// ordinary disarm would be refused.
	vehicle_land_detected_s land{};
	land.landed = land.maybe_landed = true;
	land.timestamp = hrt_absolute_time();
	vIDI::Publication<vehicle_land_detected_s> {ORB_ID(vehicle_land_detected)}.publish(land);
	// No heartbeat flag is set, so no ground station, parachute or other peer of an earlier test
	// seems to be present.
	telemetry_status_s telemetry{};
	telemetry.timestamp = hrt_absolute_time();
	vIDI::Publication<telemetry_status_s> {ORB_ID(telemetry_status)}.publish(telemetry);
}

} // namespace

// Runs a Commander in its own task, with one switchable check and a simple failsafe in place of
// the real ones. A test publishes an input, lets the clock advance with step(), then looks at the
// latest records or at the texts and answers collected on the way. Each test gets a new Commander,
// but the topics outlive it, so SetUp overwrites old inputs and some tests publish neutral records
// at their end.
class CommanderTest : public testing::Test
{
protected:
	// Also called by CommanderSafetyButtonTest after it has reset the bus, so it must stay fit to
	// run more than once in a process.
	static void SetUpTestSuite()
	{
		param_test::start();
		// the answers and texts exist before the fixture subscribes, so their queues are read from the start
		vIDI::Publication<vehicle_command_ack_s> {ORB_ID(vehicle_command_ack)}.publish(vehicle_command_ack_s{});
		vIDI::Publication<mavlink_log_s> {ORB_ID(mavlink_log)}.publish(mavlink_log_s{});
	}

	void SetUp() override
	{
		_texts.subscribe();
		_acks.subscribe();
		// Reads away what earlier tests left in the queues, so that step() below collects only
		// what is published from here on.
		drain();
		flushInputs();
		// Must come before the spawn: it is still true from the commander of the test before.
		g_ended = false;
		// Built after the inputs are flushed and with the parameters as they are now, so a derived
		// fixture sets its parameters before it calls this SetUp. The failsafe and the list are
		// members of the fixture and are passed by pointer, so they outlive the commander, which
		// TearDown deletes.
		g_commander = new Commander(&_failsafe, _list);
		ASSERT_GE(kav_task_spawn_cmd("commander", SCHED_FIFO, 140, 16000, runCommander, nullptr), 0);
		// Lets the first cycles run. What they print or answer is thrown away below, so a test
		// sees only the results of its own actions.
		step(50000);
		texts.clear();
		acks.clear();
	}

	void flushInputs() { flushCommanderInputs(); }

	// The order matters: ask for the stop, wait until run() has returned, delete the object, and
	// only then put the parameters back, so the running commander never sees them change.
	void TearDown() override
	{
		g_commander->request_stop();

		// The wait has to sleep, since the sleep is what moves the clock and gives the task its
		// turn to finish.
		while (!g_ended) {
			kav_usleep(10000);
		}

		delete g_commander;
		g_commander = nullptr;
		// Undoes each parameter a test has set. Without it a MAV_TYPE or a disarm time would carry
		// over into the next test.
		param_test::reset_store();
	}

	// Advances the clock, collecting operator texts and answers on the way.
	void step(hrt_abstime us)
	{
		// Moves in slices of 5 ms and rounds up: step(50000) is ten slices, step(12000) sleeps 15
		// ms. Draining after each slice keeps the short queues from overrunning during long steps.
		for (hrt_abstime t = 0; t < us; t += 5000) {
			kav_usleep(5000);
			drain();

			// An empty std::function throws when called, so tests without a peer component need
			// this check.
			if (on_step) {
				on_step();
			}
		}
	}

	void drain()
	{
		mavlink_log_s log;

		// Each update takes one unread record, so the loop empties the queue and keeps the order
		// of publication. Reading once per step would lose records when several are published
		// within 5 ms.
		while (_texts.update(&log)) {
			texts.emplace_back(log.text);
		}

		vehicle_command_ack_s a;

		while (_acks.update(&a)) {
			acks.push_back(a);
		}
	}

	// Compares whole texts. Many of the commander's texts end in a tab, which belongs to the
	// expected string. The texts pile up until a test clears them, so an expectation that
	// something was not said needs a clear() before it if it was said earlier.
	bool sawText(const std::string &text) const
	{
		for (const std::string &t : texts) {
			if (t == text) {
				return true;
			}
		}

		return false;
	}

	// Builds an internal command from a ground station's address (255/190) to this vehicle (1/1).
	// Parameters 4 to 7 are NaN, which in MAVLink means not given and is different from 0; tests
	// that mean 0 must write it. The timestamp is left to the sender.
	vehicle_command_s command(uint32_t id, float p1 = 0.f, float p2 = 0.f, float p3 = 0.f)
	{
		vehicle_command_s cmd{};
		cmd.command = id;
		cmd.param1 = p1;
		cmd.param2 = p2;
		cmd.param3 = p3;
		cmd.param4 = NAN;
		cmd.param5 = static_cast<double>(NAN);
		cmd.param6 = static_cast<double>(NAN);
		cmd.param7 = NAN;
		cmd.target_system = 1;
		cmd.target_component = 1;
		cmd.source_system = 255;
		cmd.source_component = 190;
		return cmd;
	}

	// Publishes a command and returns the answer to it (-1 when none came within 100 ms).
	int send(vehicle_command_s cmd)
	{
		// Without this an answer to an earlier command with the same number would be found first.
		acks.clear();
		cmd.timestamp = hrt_absolute_time();
		_command_pub.publish(cmd);
		// The full 100 ms pass even when the answer comes at once. Tests that measure times have
		// to count them: a send() followed by step(10800000) ends 10.9 s after the command.
		step(100000);

		// Matches by command number only, so answers to other commands in the same window are
		// passed over. A return of -1 is often the expected result, for commands that the
		// commander leaves to others or ignores.
		for (const vehicle_command_ack_s &a : acks) {
			if (a.command == cmd.command) {
				return a.result;
			}
		}

		return -1;
	}

	// Subscribes anew each time, so it shares no read position with other readers. It returns
	// zeros when nothing has been published.
	vehicle_status_s status()
	{
		vehicle_status_s s{};
		vIDI::Subscription sub{ORB_ID(vehicle_status)};
		sub.copy(&s);
		return s;
	}

	// The default source is a MAVLink joystick. Tests about switches on a radio pass SOURCE_RC,
	// because the source matters there.
	void publishSticks(float throttle, bool moving, uint8_t source = manual_control_setpoint_s::SOURCE_MAVLINK_0)
	{
		manual_control_setpoint_s m{};
		m.valid = true;
		m.throttle = throttle;
		m.sticks_moving = moving;
		m.data_source = source;
		m.timestamp = hrt_absolute_time();
		_manual_pub.publish(m);
	}

	// Sets both flags alike. A test that needs landed and maybe_landed to differ has to publish
	// its own record.
	void publishLanded(bool landed)
	{
		vehicle_land_detected_s land{};
		land.landed = landed;
		land.maybe_landed = landed;
		land.timestamp = hrt_absolute_time();
		_land_pub.publish(land);
	}

	// MAV_TYPE, taken with the next parameter check (once per second) when it changes
	void setVehicleType(int32_t mav_type)
	{
		// The first call of a test writes the parameter and waits even when the stored number is
		// already right, since the commander may still have to take it over. Later calls with the
		// same type cost no time, which keeps the tables of cases short on the clock. The 1.1 s is
		// just over the one second between parameter checks.
		if (param_test::get_int("MAV_TYPE") != mav_type || !_vehicle_type_set) {
			param_test::set_int("MAV_TYPE", mav_type);
			_vehicle_type_set = true;
			step(1100000);
		}
	}

	SwitchableCheck _check;
	// False again for each test, because the fixture object is new; see setVehicleType().
	bool _vehicle_type_set{false};
	// The list is handed over without a length, and the nullptr marks its end. With only the
	// double in it, no sensor or estimator is needed for arming.
	HealthAndArmingCheckBase *_list[2] {&_check, nullptr};
	RcLossFailsafe _failsafe;

	vIDI::Subscription _texts{ORB_ID(mavlink_log)};
	vIDI::Subscription _acks{ORB_ID(vehicle_command_ack)};
	vIDI::Publication<vehicle_command_s> _command_pub{ORB_ID(vehicle_command)};
	vIDI::Publication<manual_control_setpoint_s> _manual_pub{ORB_ID(manual_control_setpoint)};
	vIDI::Publication<vehicle_land_detected_s> _land_pub{ORB_ID(vehicle_land_detected)};
	vIDI::Publication<telemetry_status_s> _telemetry_pub{ORB_ID(telemetry_status)};
	std::vector<std::string> texts;
	std::vector<vehicle_command_ack_s> acks;
	// Stays set until the fixture is destroyed, after the test body's locals are gone. A callback
	// that refers to a local is therefore valid only as long as nothing calls step() after the
	// body, which TearDown does not do.
	std::function<void()> on_step;   // run every 5 ms while the clock advances, e.g. by a peer component
};

TEST_F(CommanderTest, WithoutInputsStatusComesEvery500ms)
{
	vIDI::Subscription sub{ORB_ID(vehicle_status)};
	vehicle_status_s s{};
	// Takes the record that is already there, so that the count below starts with the next
	// publication.
	sub.update(&s);
	int publications = 0;
	hrt_abstime first = 0, last = 0;

	// Sleeps directly instead of using step(), so that each publication is read within 10 ms.
	for (int i = 0; i < 200; ++i) { // 2 s
		kav_usleep(10000);

		while (sub.update(&s)) {
			// The start value 0 means none seen yet, so the first timestamp is kept while the last
			// one moves on.
			first = first == 0 ? s.timestamp : first;
			last = s.timestamp;
			publications++;
		}
	}

	// Two seconds at 500 ms give four publications, and a fifth can fall on the edge of the
	// window.
	EXPECT_GE(publications, 4);
	EXPECT_LE(publications, 5);
	// n publications enclose n - 1 intervals: five records from 0.1 s to 2.1 s span 2 s, and 2 s /
	// 4 is 500 ms.
	EXPECT_NEAR(double(last - first) / (publications - 1), 500000.0, 20000.0);
	EXPECT_TRUE(s.gcs_connection_lost);
	EXPECT_TRUE(s.power_input_valid);
	EXPECT_EQ(s.nav_state, vs::NAVIGATION_STATE_AUTO_LOITER);
	EXPECT_EQ(s.arming_state, vs::ARMING_STATE_DISARMED);
	EXPECT_EQ(s.system_id, 1);
	EXPECT_TRUE(s.pre_flight_checks_pass);
	// The masks are compared as a whole, so a mode that is added, removed or made selectable
	// changes the expected values here.
	EXPECT_EQ(s.valid_nav_states_mask, 0x7FFEE5FFu);
	EXPECT_EQ(s.can_set_nav_states_mask, 0x7EC5FFu);

	vehicle_control_mode_s mode{};
	EXPECT_TRUE(vIDI::Subscription{ORB_ID(vehicle_control_mode)}.copy(&mode));
	EXPECT_TRUE(mode.flag_control_auto_enabled);
	EXPECT_FALSE(mode.flag_armed);
	actuator_armed_s armed{};
	EXPECT_TRUE(vIDI::Subscription{ORB_ID(actuator_armed)}.copy(&armed));
	EXPECT_FALSE(armed.armed);
	EXPECT_TRUE(armed.ready_to_arm);
}

TEST_F(CommanderTest, ArmAndDisarmByCommand)
{
	// Read before the flight, because the store's starting value is not fixed by this test; only
	// the increase counts.
	const int32_t uuid = param_test::get_int("COM_FLIGHT_UUID");
	vehicle_command_s arm = command(400, 1.f);
	// Decides the wording and the recorded reason: external here, while the disarm below without
	// the flag is called internal.
	arm.from_external = true;
	EXPECT_EQ(send(arm), ack::VEHICLE_CMD_RESULT_ACCEPTED);
	EXPECT_TRUE(sawText("Armed by external command\t"));
	vehicle_status_s s = status();
	EXPECT_EQ(s.arming_state, vs::ARMING_STATE_ARMED);
	EXPECT_EQ(s.latest_arming_reason, vs::ARM_DISARM_REASON_COMMAND_EXTERNAL);
	EXPECT_GT(s.armed_time, 0u);
	actuator_armed_s armed{};
	vIDI::Subscription{ORB_ID(actuator_armed)}.copy(&armed);
	EXPECT_TRUE(armed.armed);

	EXPECT_EQ(send(command(400, 1.f)), ack::VEHICLE_CMD_RESULT_ACCEPTED); // already armed: unchanged

	// Needs no force value, as the land record from SetUp says landed.
	EXPECT_EQ(send(command(400, 0.f)), ack::VEHICLE_CMD_RESULT_ACCEPTED);
	EXPECT_TRUE(sawText("Disarmed by internal command\t"));
	s = status();
	EXPECT_EQ(s.arming_state, vs::ARMING_STATE_DISARMED);
	EXPECT_EQ(s.armed_time, 0u);
	// Two arming commands were accepted, but the number went up by one: the second found the
	// vehicle armed and began no new flight.
	EXPECT_EQ(param_test::get_int("COM_FLIGHT_UUID"), uuid + 1);
}

TEST_F(CommanderTest, FailingChecksDenyArmingUnlessForcedInternally)
{
	_check.fail = true;
	// The status read next must come from a check that has already seen the flag.
	step(200000);
	EXPECT_FALSE(status().pre_flight_checks_pass);
	EXPECT_EQ(send(command(400, 1.f)), ack::VEHICLE_CMD_RESULT_TEMPORARILY_REJECTED);
	EXPECT_TRUE(sawText("Arming denied: Resolve system health failures first\t"));

	// 21196 in the second parameter is MAVLink's value for forced arming and disarming. It is
	// honoured only for a command without from_external.
	vehicle_command_s forced_external = command(400, 1.f, 21196.f);
	forced_external.from_external = true; // a link's force value still runs the checks
	EXPECT_EQ(send(forced_external), ack::VEHICLE_CMD_RESULT_TEMPORARILY_REJECTED);

	// The same parameters without from_external arm at once although the check still fails.
	EXPECT_EQ(send(command(400, 1.f, 21196.f)), ack::VEHICLE_CMD_RESULT_ACCEPTED);
	EXPECT_TRUE(sawText("Armed by internal command\t"));
}

TEST_F(CommanderTest, ArmDisarmParameterRounding)
{
	// The parameter is rounded to the nearest whole number: 0.6 becomes 1 and arms, while 2 is
	// neither arm nor disarm.
	EXPECT_EQ(send(command(400, 0.6f)), ack::VEHICLE_CMD_RESULT_ACCEPTED);
	EXPECT_EQ(status().arming_state, vs::ARMING_STATE_ARMED);
	EXPECT_EQ(send(command(400, 2.f)), -1); // no answer
	EXPECT_TRUE(sawText("Unsupported ARM_DISARM param: 2.000\t"));
	EXPECT_EQ(send(command(400, NAN)), -1); // NaN is no action
	// Neither bad value may have disarmed the vehicle. A NaN turned into 0 on the way would have
	// done so.
	EXPECT_EQ(status().arming_state, vs::ARMING_STATE_ARMED);
}

TEST_F(CommanderTest, AddressingAndUnknownCommands)
{
	vehicle_command_s other = command(400, 1.f);
	other.target_system = 2;
	// A command for another system is neither carried out nor answered; an answer here would speak
	// for that other system.
	EXPECT_EQ(send(other), -1);
	EXPECT_EQ(status().arming_state, vs::ARMING_STATE_DISARMED);

	vehicle_command_s broadcast = command(401);
	// Target 0 addresses everyone in MAVLink, so the commander has to answer it like a command to
	// itself.
	broadcast.target_system = 0;
	broadcast.target_component = 0;
	EXPECT_EQ(send(broadcast), ack::VEHICLE_CMD_RESULT_ACCEPTED);

	// Three kinds of commands not carried out are told apart here: a number unknown to the
	// commander is answered as unsupported, one that belongs to another module gets no answer from
	// here, and a figure of eight gets a text but no answer.
	EXPECT_EQ(send(command(31337)), ack::VEHICLE_CMD_RESULT_UNSUPPORTED);
	EXPECT_EQ(send(command(178)), -1); // change speed: another module's
	EXPECT_EQ(send(command(35)), -1);
	EXPECT_TRUE(sawText("Figure 8 command not supported."));
	EXPECT_EQ(send(command(192, 0.f, 0.f)), ack::VEHICLE_CMD_RESULT_UNSUPPORTED); // reposition without mode change

	// the answer goes to the sender
	ASSERT_FALSE(acks.empty());
	// send() has cleared the answers before its command, so the last one belongs to the reposition
	// command. Its target is the source address that command() put in.
	EXPECT_EQ(acks.back().target_system, 255);
	EXPECT_EQ(acks.back().target_component, 190);
}

TEST_F(CommanderTest, BackToBackCommandsAreHandledWithoutTheCycleSleep)
{
	acks.clear();
	vehicle_command_s a = command(401);
	vehicle_command_s b = command(186);
	// Both commands are published before the clock moves, so the commander finds them together in
	// its queue.
	a.timestamp = b.timestamp = hrt_absolute_time();
	_command_pub.publish(a);
	_command_pub.publish(b);
	step(50000);
	ASSERT_EQ(acks.size(), 2u);
	// Had the commander slept a cycle between the two, their stamps would lie further apart. The
	// subtraction is unsigned, so answers in the wrong order give a huge number and fail as well.
	EXPECT_LT(acks[1].timestamp - acks[0].timestamp, 10000u);
	EXPECT_EQ(acks[1].result, ack::VEHICLE_CMD_RESULT_ACCEPTED); // 186 in Hold
}

TEST_F(CommanderTest, SetModeCommands)
{
	// With base 1 the main and sub numbers choose the mode. With any other base here the mode
	// comes from the base bits alone, and main and sub stay 0.
	struct Case {
		float base, main, sub;
		int result;
		uint8_t nav_state;
	};
	// The cases run in order on one commander, and a refused request must leave the mode as it
	// was. So the expected mode of a refused row is that of the last accepted row above it:
	// External 3 stays through two refusals. Rows cannot be moved without adapting their
	// neighbours.
	const Case cases[] = {
		{1, 3, 0, ack::VEHICLE_CMD_RESULT_ACCEPTED, vs::NAVIGATION_STATE_POSCTL},
		{1, 3, 2, ack::VEHICLE_CMD_RESULT_ACCEPTED, vs::NAVIGATION_STATE_POSITION_SLOW},
		{1, 4, 5, ack::VEHICLE_CMD_RESULT_ACCEPTED, vs::NAVIGATION_STATE_AUTO_RTL},
		{1, 4, 14, ack::VEHICLE_CMD_RESULT_ACCEPTED, vs::NAVIGATION_STATE_EXTERNAL3},
		{1, 4, 7, ack::VEHICLE_CMD_RESULT_TEMPORARILY_REJECTED, vs::NAVIGATION_STATE_EXTERNAL3},
		{1, 9, 0, ack::VEHICLE_CMD_RESULT_TEMPORARILY_REJECTED, vs::NAVIGATION_STATE_EXTERNAL3},
		{4, 0, 0, ack::VEHICLE_CMD_RESULT_ACCEPTED, vs::NAVIGATION_STATE_AUTO_MISSION},
		{0, 0, 0, ack::VEHICLE_CMD_RESULT_TEMPORARILY_REJECTED, vs::NAVIGATION_STATE_AUTO_MISSION},
		{64 | 16, 0, 0, ack::VEHICLE_CMD_RESULT_ACCEPTED, vs::NAVIGATION_STATE_STAB},
		{64, 0, 0, ack::VEHICLE_CMD_RESULT_ACCEPTED, vs::NAVIGATION_STATE_MANUAL},
	};

	for (const Case &c : cases) {
		EXPECT_EQ(send(command(176, c.base, c.main, c.sub)), c.result) << c.base << " " << c.main << " " << c.sub;
		EXPECT_EQ(status().nav_state, c.nav_state) << c.base << " " << c.main << " " << c.sub;
	}

	// Each of the three refused rows leaves its own text: sub mode 7 under auto, main mode 9, and
	// base 0.
	EXPECT_TRUE(sawText("Unsupported auto mode\t"));
	EXPECT_TRUE(sawText("Unsupported main mode\t"));
	EXPECT_TRUE(sawText("Unsupported base mode\t"));
}

TEST_F(CommanderTest, NotANumberReachesNoMode)
{
	EXPECT_EQ(send(command(100001, NAN)), ack::VEHICLE_CMD_RESULT_TEMPORARILY_REJECTED);
	EXPECT_EQ(send(command(100001, 31.f)), ack::VEHICLE_CMD_RESULT_TEMPORARILY_REJECTED);
	EXPECT_EQ(send(command(176, 1.f, NAN, NAN)), ack::VEHICLE_CMD_RESULT_TEMPORARILY_REJECTED);
	// 257 cut to eight bits would be 1, a valid main mode. The range has to be checked before the
	// number is narrowed.
	EXPECT_EQ(send(command(176, 1.f, 257.f, 0.f)), ack::VEHICLE_CMD_RESULT_TEMPORARILY_REJECTED);
	EXPECT_EQ(send(command(176, NAN, 2.f, 0.f)), ack::VEHICLE_CMD_RESULT_TEMPORARILY_REJECTED);
	EXPECT_EQ(send(command(262, NAN)), ack::VEHICLE_CMD_RESULT_FAILED);
	// NaN is no storage action, so nothing is saved and no answer comes, as for an unknown action.
	EXPECT_EQ(send(command(245, NAN)), -1);
	// None of the refused requests above may have moved the vehicle out of its first mode.
	EXPECT_EQ(status().nav_state, vs::NAVIGATION_STATE_AUTO_LOITER);
	// 1.6 becomes 2, which is Position. Cutting off the fraction would give 1 and another mode.
	EXPECT_EQ(send(command(100001, 1.6f)), ack::VEHICLE_CMD_RESULT_ACCEPTED); // rounded
	EXPECT_EQ(status().nav_state, vs::NAVIGATION_STATE_POSCTL);
}

TEST_F(CommanderTest, ArmedModeChangesNeedRunnableModes)
{
	_check.no_position = true;
	// Forced, so that the test gets to the armed state no matter what the check takes away; the
	// rule under test applies to mode changes while armed.
	EXPECT_EQ(send(command(400, 1.f, 21196.f)), ack::VEHICLE_CMD_RESULT_ACCEPTED);
	vehicle_command_s posctl = command(176, 1, 3, 0);
	posctl.from_external = true; // the text is for the ground station's mode requests
	EXPECT_EQ(send(posctl), ack::VEHICLE_CMD_RESULT_TEMPORARILY_REJECTED);
	EXPECT_TRUE(sawText("Switching to Position is currently not available\t"));
	EXPECT_EQ(status().nav_state, vs::NAVIGATION_STATE_AUTO_LOITER);

	texts.clear();
	// Comes about 100 ms after the first refusal: the request is still answered, only the text is
	// held back.
	EXPECT_EQ(send(posctl), ack::VEHICLE_CMD_RESULT_TEMPORARILY_REJECTED);
	EXPECT_FALSE(sawText("Switching to Position is currently not available\t")); // once per second

	// The return is still runnable, so the refusal above was about Position and not about changing
	// modes while armed.
	EXPECT_EQ(send(command(20)), ack::VEHICLE_CMD_RESULT_ACCEPTED);
	EXPECT_EQ(status().nav_state, vs::NAVIGATION_STATE_AUTO_RTL);
	EXPECT_TRUE(sawText("Returning to launch\t"));

	// after disarming, the intention returns to the mode before the return
	EXPECT_EQ(send(command(400, 0.f, 21196.f)), ack::VEHICLE_CMD_RESULT_ACCEPTED);
	EXPECT_EQ(status().nav_state, vs::NAVIGATION_STATE_AUTO_LOITER);
}

TEST_F(CommanderTest, TerminationAcceptsNoFurtherModes)
{
	EXPECT_EQ(send(command(185, 1.f)), ack::VEHICLE_CMD_RESULT_DENIED); // disarmed
	EXPECT_EQ(send(command(400, 1.f, 21196.f)), ack::VEHICLE_CMD_RESULT_ACCEPTED);

	// Subscribed before the termination, because the command to the parachute is published on the
	// same topic as the test's own commands and has to be picked out of them afterwards.
	vIDI::Subscription commands{ORB_ID(vehicle_command)};
	commands.subscribe();
	EXPECT_EQ(send(command(185, 1.f)), ack::VEHICLE_CMD_RESULT_ACCEPTED);
	EXPECT_EQ(status().nav_state, vs::NAVIGATION_STATE_TERMINATION);
	actuator_armed_s armed{};
	vIDI::Subscription{ORB_ID(actuator_armed)}.copy(&armed);
	EXPECT_TRUE(armed.termination);

	bool parachute = false;
	vehicle_command_s cmd;

	// Goes through the whole queue and remembers a hit, since the 185 command sent by the test is
	// in it too. In MAVLink 208 is the parachute command, 2 its release action and 161 the
	// component id of a parachute.
	while (commands.update(&cmd)) {
		parachute |= cmd.command == 208 && cmd.param1 == 2.f && cmd.target_component == 161;
	}

	EXPECT_TRUE(parachute);
	// Landing is refused because termination is final while armed, not because the mode could not
	// run.
	EXPECT_EQ(send(command(21)), ack::VEHICLE_CMD_RESULT_TEMPORARILY_REJECTED); // land, even forced
	EXPECT_EQ(status().nav_state, vs::NAVIGATION_STATE_TERMINATION);
}

TEST_F(CommanderTest, ActuatorTestCommand)
{
	vIDI::Subscription tests{ORB_ID(actuator_test)};
	tests.subscribe();
	// Asks for half output for 5 s, but the published timeout is 3000 ms: longer requests are cut
	// to 3 s.
	vehicle_command_s cmd = command(310, 0.5f, 5.f);
	cmd.param5 = 2.;
	EXPECT_EQ(send(cmd), ack::VEHICLE_CMD_RESULT_ACCEPTED);
	actuator_test_s t{};
	ASSERT_TRUE(tests.update(&t));
	// Motors and servos are numbered from different bases: 2 becomes function 102, and 34 further
	// down becomes 202. The value 20 lies in neither range and is left unanswered.
	EXPECT_EQ(t.function, 102);
	EXPECT_EQ(t.timeout_ms, 3000u);
	EXPECT_EQ(t.action, actuator_test_s::ACTION_DO_CONTROL);

	// A timeout of 0 does not mean a test of no length: it releases the output again.
	cmd.param2 = 0.f;
	cmd.param5 = 34.;
	EXPECT_EQ(send(cmd), ack::VEHICLE_CMD_RESULT_ACCEPTED);
	ASSERT_TRUE(tests.update(&t));
	EXPECT_EQ(t.function, 202);
	EXPECT_EQ(t.action, actuator_test_s::ACTION_RELEASE_CONTROL);

	cmd.param5 = 20.;
	EXPECT_EQ(send(cmd), -1); // unsupported function: no answer

	// The refusal below has to come from the armed state, so the function is set to 1, which would
	// otherwise be accepted.
	EXPECT_EQ(send(command(400, 1.f, 21196.f)), ack::VEHICLE_CMD_RESULT_ACCEPTED);
	cmd.param5 = 1.;
	EXPECT_EQ(send(cmd), ack::VEHICLE_CMD_RESULT_DENIED); // armed
}

TEST_F(CommanderTest, FirstSticksSelectPositionModeAndThrottleGatesArming)
{
	// The first valid sticks move the vehicle from its starting mode, Hold, to Position, although
	// they do not move and no mode was asked for.
	publishSticks(0.5f, false);
	step(50000);
	EXPECT_EQ(status().nav_state, vs::NAVIGATION_STATE_POSCTL);

	// position mode controls the climb rate: throttle above 0.2 is refused
	EXPECT_EQ(send(command(400, 1.f)), ack::VEHICLE_CMD_RESULT_TEMPORARILY_REJECTED);
	EXPECT_TRUE(sawText("Arming denied: throttle not in safe position\t"));
	// Centred is enough here, because the stick commands a climb rate in this mode and 0 means no
	// climb.
	publishSticks(0.f, false);
	step(20000);
	EXPECT_EQ(send(command(400, 1.f)), ack::VEHICLE_CMD_RESULT_ACCEPTED);
}

TEST_F(CommanderTest, AMappedModeSwitchKeepsTheMode)
{
	// A mode switch on the radio is mapped, so the pilot chooses the mode there. The first sticks
	// must then not select Position as they do in the test above.
	param_test::set_int("RC_MAP_FLTMODE", 5);
	step(1100000); // parameter updates are looked at once per second
	publishSticks(0.f, false, manual_control_setpoint_s::SOURCE_RC);
	step(50000);
	EXPECT_EQ(status().nav_state, vs::NAVIGATION_STATE_AUTO_LOITER);
}

TEST_F(CommanderTest, StickTakeOverInMission)
{
	// Makes the vehicle a multicopter, then waits for the parameter check, since the type is taken
	// from MAV_TYPE only there.
	param_test::set_int("MAV_TYPE", 2);
	step(1100000);
	EXPECT_EQ(send(command(176, 1, 4, 4)), ack::VEHICLE_CMD_RESULT_ACCEPTED);
	EXPECT_EQ(send(command(400, 1.f, 21196.f)), ack::VEHICLE_CMD_RESULT_ACCEPTED);
	// Only the moving flag makes this a take-over; the throttle itself is centred.
	publishSticks(0.f, true);
	step(50000);
	EXPECT_EQ(status().nav_state, vs::NAVIGATION_STATE_POSCTL);
	EXPECT_TRUE(sawText("Pilot took over using sticks\t"));
}

TEST_F(CommanderTest, ManualControlLossReachesTheFailsafe)
{
	EXPECT_EQ(send(command(400, 1.f, 21196.f)), ack::VEHICLE_CMD_RESULT_ACCEPTED);
	// The loss travels from the check's failsafe flags to the failsafe double, whose action the
	// commander turns into the flown mode.
	_check.manual_control_lost = true;
	step(200000);
	const vehicle_status_s s = status();
	EXPECT_EQ(s.nav_state, vs::NAVIGATION_STATE_AUTO_RTL);
	// The failsafe changes what is flown but not what the user asked for, so the vehicle can go
	// back to Hold when the loss ends.
	EXPECT_EQ(s.nav_state_user_intention, vs::NAVIGATION_STATE_AUTO_LOITER);
	EXPECT_TRUE(s.failsafe);
	_check.manual_control_lost = false;
	step(200000);
	EXPECT_FALSE(status().failsafe);
}

TEST_F(CommanderTest, GroundStationLossAndRecovery)
{
	// The heartbeat is published once and then left to grow old. The stamp, and not the time of
	// reading, starts the loss time.
	telemetry_status_s t{};
	t.heartbeat_type_gcs = true;
	t.timestamp = hrt_absolute_time();
	_telemetry_pub.publish(t);
	step(50000);
	EXPECT_FALSE(status().gcs_connection_lost);
	EXPECT_FALSE(sawText("GCS connection regained\t")); // first heartbeat

	// 50 ms and 9.85 s make 9.9 s since the heartbeat, just under the limit; the next step brings
	// it to 10.15 s.
	step(9850000); // COM_DL_LOSS_T 10 s: not yet
	EXPECT_FALSE(status().gcs_connection_lost);
	step(250000);
	vehicle_status_s s = status();
	EXPECT_TRUE(s.gcs_connection_lost);
	EXPECT_EQ(s.gcs_connection_lost_counter, 1);
	EXPECT_TRUE(sawText("Connection to ground station lost\t"));
	// The counter counts losses, not cycles without a link: after two more seconds of the same
	// loss it is still 1.
	step(2000000);
	EXPECT_EQ(status().gcs_connection_lost_counter, 1);

	// The second heartbeat follows a loss, so this time the recovery is announced, unlike the
	// first one.
	t.timestamp = hrt_absolute_time();
	_telemetry_pub.publish(t);
	step(50000);
	EXPECT_FALSE(status().gcs_connection_lost);
	EXPECT_TRUE(sawText("GCS connection regained\t"));
}

TEST_F(CommanderTest, TakeoffAndLandingDetectedWhileArmed)
{
	// Landed was already the state, so repeating it is no event, and while disarmed nothing is
	// announced.
	publishLanded(true);
	step(30000);
	EXPECT_TRUE(texts.empty());
	EXPECT_EQ(send(command(400, 1.f, 21196.f)), ack::VEHICLE_CMD_RESULT_ACCEPTED);
	publishLanded(false);
	step(30000);
	EXPECT_TRUE(sawText("Takeoff detected\t"));
	EXPECT_GT(status().takeoff_time, 0u);
	publishLanded(true);
	step(30000);
	EXPECT_TRUE(sawText("Landing detected\t"));
	// With the 30 ms above, 2.13 s after the landing.
	step(2100000); // COM_DISARM_LAND 2 s
	const vehicle_status_s s = status();
	EXPECT_EQ(s.arming_state, vs::ARMING_STATE_DISARMED);
	EXPECT_EQ(s.latest_disarming_reason, vs::ARM_DISARM_REASON_LANDING);
}

TEST_F(CommanderTest, PreflightInactionDisarms)
{
	EXPECT_EQ(send(command(400, 1.f, 21196.f)), ack::VEHICLE_CMD_RESULT_ACCEPTED);
	// The vehicle stays landed, so no take-off stops the timer. With the 100 ms of send() this is
	// 10.9 s after arming, under the 11 s limit, and the next step ends at 11.3 s.
	step(10800000); // 10 s + 1 s spool-up not yet passed
	EXPECT_EQ(status().arming_state, vs::ARMING_STATE_ARMED);
	step(400000);
	const vehicle_status_s s = status();
	EXPECT_EQ(s.arming_state, vs::ARMING_STATE_DISARMED);
	EXPECT_EQ(s.latest_disarming_reason, vs::ARM_DISARM_REASON_PREFLIGHT_INACTION);
	EXPECT_TRUE(sawText("Disarmed by auto preflight disarming\t"));
}

TEST_F(CommanderTest, DisarmingInTheAirIsRefused)
{
	EXPECT_EQ(send(command(400, 1.f, 21196.f)), ack::VEHICLE_CMD_RESULT_ACCEPTED);
	// Both flags are cleared; maybe_landed alone would already permit the disarm.
	publishLanded(false);
	step(30000);
	EXPECT_EQ(send(command(400, 0.f)), ack::VEHICLE_CMD_RESULT_TEMPORARILY_REJECTED);
	EXPECT_TRUE(sawText("Disarming denied: not landed\t"));
	// The force value overrides the landed condition, so the same vehicle in the air disarms.
	EXPECT_EQ(send(command(400, 0.f, 21196.f)), ack::VEHICLE_CMD_RESULT_ACCEPTED);
}

TEST_F(CommanderTest, StorageCommandSavesOnTheWorker)
{
	param_test::Storage storage;
	ASSERT_EQ(param_set_default_file(param_test::Storage::kFram), 0);
	param_test::set_int("COM_FLIGHT_UUID", 41);
	EXPECT_EQ(send(command(245, 1.f)), ack::VEHICLE_CMD_RESULT_ACCEPTED);
	// The command is answered before the file is written, so the result of the save is known only
	// after some time.
	step(500000);
	EXPECT_FALSE(sawText("Error saving settings\t"));
	// Empties the store, so that the 41 read below can only come from the file.
	param_test::reset_store();
	EXPECT_EQ(param_test::import_file(param_test::Storage::kFram), 0);
	EXPECT_EQ(param_test::get_int("COM_FLIGHT_UUID"), 41);

	// a save that cannot be written is reported
	ASSERT_EQ(param_set_default_file(nullptr), 0);
	// Still accepted: the answer says that the save was handed over, and a failure to write
	// arrives later as a text.
	EXPECT_EQ(send(command(245, 1.f)), ack::VEHICLE_CMD_RESULT_ACCEPTED);
	step(500000);
	EXPECT_TRUE(sawText("Error saving settings\t"));

	EXPECT_EQ(send(command(245, 7.f)), -1); // unknown storage action: no answer
	// Saving is allowed only while disarmed, even for an action that worked a moment ago.
	EXPECT_EQ(send(command(400, 1.f, 21196.f)), ack::VEHICLE_CMD_RESULT_ACCEPTED);
	EXPECT_EQ(send(command(245, 1.f)), ack::VEHICLE_CMD_RESULT_TEMPORARILY_REJECTED);
}

TEST_F(CommanderTest, CalibrationRequests)
{
	// Parameters 4 to 7 are NaN here, so nothing is requested. The difference matters for
	// parameter 4: a true 0 in it, as in the last request below, is a valid request that ends the
	// calibration of the sticks.
	EXPECT_EQ(send(command(241, 0.f, 0.f)), ack::VEHICLE_CMD_RESULT_UNSUPPORTED); // nothing asked for
	vehicle_command_s rc = command(241, 0.f, 0.f, 0.f);
	// 1 in the fourth parameter starts the stick calibration. The others are set to 0 so that no
	// NaN from command() takes part.
	rc.param4 = 1.f;
	rc.param5 = rc.param6 = 0.;
	rc.param7 = 0.f;
	EXPECT_EQ(send(rc), ack::VEHICLE_CMD_RESULT_ACCEPTED);
	EXPECT_TRUE(status().rc_calibration_in_progress);
	// Refused even with the force value: while the sticks are being calibrated they cannot fly the
	// vehicle.
	EXPECT_EQ(send(command(400, 1.f, 21196.f)), ack::VEHICLE_CMD_RESULT_TEMPORARILY_REJECTED); // calibrating
	rc.param4 = 0.f;
	EXPECT_EQ(send(rc), ack::VEHICLE_CMD_RESULT_ACCEPTED);
	EXPECT_FALSE(status().rc_calibration_in_progress);
	EXPECT_TRUE(sawText("Calibration: Restoring RC input\t"));
}

// A board with a safety button: its circuit breaker off and the topic of its presses advertised.
class CommanderSafetyButtonTest : public CommanderTest
{
protected:
	void SetUp() override
	{
		// Set before the base SetUp, which builds the commander and lets it run its first cycles
		// with the parameters it finds.
		param_test::set_int("CBRK_IO_SAFETY", 0);
		CommanderTest::SetUp();
	}

	void TearDown() override
	{
		// The commander has to be gone before the bus is reset, as its subscriptions and
		// publications refer to the topics on it.
		CommanderTest::TearDown();
		// no button for the other cases: a new bus, with the records the suite starts from
		vidi_test::reset_bus();
		SetUpTestSuite();
	}
};

TEST_F(CommanderSafetyButtonTest, EscCalibrationWithTheSafetyOnIsDenied)
{
	vIDI::Publication<button_event_s> button{ORB_ID(safety_button)};
	// Only the timestamp is set, so the button exists but has not been pressed: the safety is on.
	button_event_s released{};
	released.timestamp = hrt_absolute_time();
	ASSERT_TRUE(button.publish(released));
	step(50000);
	vehicle_command_s esc = command(241, 0.f, 0.f, 0.f);
	esc.param4 = 0.f;
	esc.param5 = esc.param6 = 0.;
	// 1 in the seventh parameter asks for the ESC calibration, with the other parameters at 0.
	esc.param7 = 1.f;
	EXPECT_EQ(send(esc), ack::VEHICLE_CMD_RESULT_DENIED);
	EXPECT_TRUE(sawText("ESC calibration denied! Press safety button first\t"));
	// Waits a little longer, so that a calibration started in spite of the refusal would have time
	// to announce itself.
	step(100000);
	EXPECT_FALSE(sawText("[cal] calibration started: 2 esc"));
}

TEST_F(CommanderTest, RebootAndShutdownRequests)
{
	// 0 asks for neither a reboot nor a shutdown and is accepted without effect, so the commander
	// goes on to answer the next commands.
	EXPECT_EQ(send(command(246, 0.f)), ack::VEHICLE_CMD_RESULT_ACCEPTED);
	EXPECT_EQ(send(command(246, 2.f)), ack::VEHICLE_CMD_RESULT_DENIED);
	EXPECT_EQ(send(command(400, 1.f, 21196.f)), ack::VEHICLE_CMD_RESULT_ACCEPTED);
	EXPECT_EQ(send(command(246, 1.f)), ack::VEHICLE_CMD_RESULT_DENIED); // armed
}

TEST_F(CommanderTest, ManualHomeNeedsAPositionOnTheGlobe)
{
	vehicle_command_s home = command(179, 0.f);
	// A latitude ends at 90 degrees. A value off the globe, like a NaN in either coordinate, is
	// denied for good and is no use sending again.
	home.param5 = 91.;
	home.param6 = 8.;
	home.param7 = 400.f;
	EXPECT_EQ(send(home), ack::VEHICLE_CMD_RESULT_DENIED);
	home.param5 = 47.;
	home.param6 = static_cast<double>(NAN);
	EXPECT_EQ(send(home), ack::VEHICLE_CMD_RESULT_DENIED);
	// Now the position is valid, and the answer changes from denied to temporarily rejected: the
	// same command can succeed once there is a reference.
	home.param6 = 8.;
	// no local frame with a global reference yet
	EXPECT_EQ(send(home), ack::VEHICLE_CMD_RESULT_TEMPORARILY_REJECTED);
}

namespace
{

// The mode counts only for ACTION_SWITCH_MODE; the other actions leave it at 0.
void publishAction(vIDI::Publication<action_request_s> &pub, uint8_t action, uint8_t source, uint8_t mode = 0)
{
	action_request_s a{};
	a.action = action;
	a.source = source;
	a.mode = mode;
	a.timestamp = hrt_absolute_time();
	pub.publish(a);
}

} // namespace

TEST_F(CommanderTest, QuickRearmBySwitchSkipsTheChecks)
{
	vIDI::Publication<action_request_s> actions{ORB_ID(action_request)};
	EXPECT_EQ(send(command(400, 1.f, 21196.f)), ack::VEHICLE_CMD_RESULT_ACCEPTED);
	EXPECT_EQ(send(command(400, 0.f)), ack::VEHICLE_CMD_RESULT_ACCEPTED);
	// Every normal arming would fail from here on, so arming again below can only come from the
	// quick way.
	_check.fail = true;
	// With the 100 ms of send() about 2.9 s have passed since the disarm, which is still inside
	// the time for a quick rearm.
	step(2800000); // 3 s after the disarm
	publishAction(actions, action_request_s::ACTION_ARM, action_request_s::SOURCE_RC_SWITCH);
	step(50000);
	EXPECT_EQ(status().arming_state, vs::ARMING_STATE_ARMED);
	EXPECT_TRUE(sawText("Armed by RC switch\t"));

	publishAction(actions, action_request_s::ACTION_DISARM, action_request_s::SOURCE_RC_SWITCH);
	// The vehicle is disarmed at the start of this step, so the next request comes 6 s later and
	// is treated like any other. The limit lies somewhere between the two times tested.
	step(6000000); // 6 s after: the checks run again
	publishAction(actions, action_request_s::ACTION_ARM, action_request_s::SOURCE_RC_SWITCH);
	step(50000);
	EXPECT_EQ(status().arming_state, vs::ARMING_STATE_DISARMED);
	EXPECT_TRUE(sawText("Arming denied: Resolve system health failures first\t"));
}

TEST_F(CommanderTest, RoverThrottleRule)
{
	param_test::set_int("MAV_TYPE", 10);
	step(1100000);
	EXPECT_EQ(send(command(176, 1, 1, 0)), ack::VEHICLE_CMD_RESULT_ACCEPTED); // manual
	// On a rover the throttle drives both ways, so only a stick near the middle is accepted: -0.5
	// would drive off backwards.
	publishSticks(-0.5f, false);
	step(20000);
	EXPECT_EQ(send(command(400, 1.f)), ack::VEHICLE_CMD_RESULT_TEMPORARILY_REJECTED);
	// 0.1 arms a rover in Manual, where a multicopter would need less than -0.8.
	publishSticks(0.1f, false);
	step(20000);
	EXPECT_EQ(send(command(400, 1.f)), ack::VEHICLE_CMD_RESULT_ACCEPTED);
	EXPECT_EQ(status().vehicle_type, vs::VEHICLE_TYPE_ROVER);
}

TEST_F(CommanderTest, ManualModeNeedsLowThrottle)
{
	EXPECT_EQ(send(command(176, 1, 1, 0)), ack::VEHICLE_CMD_RESULT_ACCEPTED);
	// Just above the limit of -0.8. In this mode the stick sets the thrust directly, so it has to
	// be near its lower end.
	publishSticks(-0.79f, false);
	step(20000);
	EXPECT_EQ(send(command(400, 1.f)), ack::VEHICLE_CMD_RESULT_TEMPORARILY_REJECTED);
	publishSticks(-0.9f, false);
	step(20000);
	EXPECT_EQ(send(command(400, 1.f)), ack::VEHICLE_CMD_RESULT_ACCEPTED);
}

TEST_F(CommanderTest, KillSwitchDisarmsAfterFiveSeconds)
{
	vIDI::Publication<action_request_s> actions{ORB_ID(action_request)};
	EXPECT_EQ(send(command(400, 1.f, 21196.f)), ack::VEHICLE_CMD_RESULT_ACCEPTED);
	// In the air an ordinary disarm would be refused, and the landing timer does not run, which
	// leaves the switch as the cause.
	publishLanded(false);
	publishAction(actions, action_request_s::ACTION_KILL, action_request_s::SOURCE_RC_SWITCH);
	step(4900000);
	EXPECT_TRUE(sawText("Kill engaged\t"));
	publishAction(actions, action_request_s::ACTION_UNKILL, action_request_s::SOURCE_RC_SWITCH);
	// 5.1 s after the first kill. A timer that was not stopped by the release would have disarmed
	// by now.
	step(200000);
	EXPECT_EQ(status().arming_state, vs::ARMING_STATE_ARMED); // 4.9 s then released

	// The time starts anew with the second kill, so the 4.9 s of the first do not count.
	publishAction(actions, action_request_s::ACTION_KILL, action_request_s::SOURCE_RC_SWITCH);
	step(5100000);
	const vehicle_status_s s = status();
	EXPECT_EQ(s.arming_state, vs::ARMING_STATE_DISARMED);
	EXPECT_EQ(s.latest_disarming_reason, vs::ARM_DISARM_REASON_KILL_SWITCH);
	actuator_armed_s armed{};
	vIDI::Subscription{ORB_ID(actuator_armed)}.copy(&armed);
	EXPECT_TRUE(armed.kill); // the kill flag survives the disarm
}

TEST_F(CommanderTest, ModeSwitchActionsPrintTheirRejection)
{
	vIDI::Publication<action_request_s> actions{ORB_ID(action_request)};
	_check.no_position = true;
	EXPECT_EQ(send(command(400, 1.f, 21196.f)), ack::VEHICLE_CMD_RESULT_ACCEPTED);
	// A position of the mode switch is treated like a ground station's request: refused with a
	// text when the mode cannot run.
	publishAction(actions, action_request_s::ACTION_SWITCH_MODE, action_request_s::SOURCE_RC_MODE_SLOT,
		      vs::NAVIGATION_STATE_POSCTL);
	step(50000);
	EXPECT_TRUE(sawText("Switching to Position is currently not available\t"));
	publishAction(actions, action_request_s::ACTION_SWITCH_MODE, action_request_s::SOURCE_RC_MODE_SLOT,
		      vs::NAVIGATION_STATE_STAB);
	// Stabilized needs no position, so the same switch works for it while armed.
	step(50000);
	EXPECT_EQ(status().nav_state, vs::NAVIGATION_STATE_STAB);
}

TEST_F(CommanderTest, ArmOnBootOnceAfterFiveSeconds)
{
	// a commander started with the parameter set
	g_commander->request_stop();

	// The fixture's commander is replaced in the order TearDown uses, because the parameter must
	// be set before a commander starts. TearDown then ends the new one through the same globals.
	while (!g_ended) {
		kav_usleep(10000);
	}

	delete g_commander;
	param_test::set_int("COM_ARM_ON_BOOT", 1);
	// A value below zero switches off the automatic disarm without take-off, so the disarm at the
	// end is the command's alone.
	param_test::set_float("COM_DISARM_PRFLT", -1.f);
	// Still true from the commander just stopped; left so, TearDown would delete the new one while
	// it runs.
	g_ended = false;
	g_commander = new Commander(&_failsafe, _list);
	ASSERT_GE(kav_task_spawn_cmd("commander", SCHED_FIFO, 140, 16000, runCommander, nullptr), 0);
	// 4.9 s after the start, and then 5.2 s: the arming falls between the two.
	step(4900000);
	EXPECT_EQ(status().arming_state, vs::ARMING_STATE_DISARMED);
	step(300000);
	EXPECT_EQ(status().arming_state, vs::ARMING_STATE_ARMED);
	EXPECT_EQ(status().latest_arming_reason, vs::ARM_DISARM_REASON_MISSION_START);
	EXPECT_EQ(send(command(400, 0.f)), ack::VEHICLE_CMD_RESULT_ACCEPTED);
	// The parameter is still 1 and the 5 s are long over, so a commander without a memory of
	// having armed would arm again here.
	step(1000000);
	EXPECT_EQ(status().arming_state, vs::ARMING_STATE_DISARMED); // only once
}

TEST_F(CommanderTest, VtolStateSetsTheVehicleTypeInTheSameCycle)
{
	param_test::set_int("MAV_TYPE", 22);
	step(1100000);
	vIDI::Publication<vtol_vehicle_status_s> vtol_pub{ORB_ID(vtol_vehicle_status)};
	// Waits only 20 ms. The periodic status comes every 500 ms, so the change itself must have
	// caused the publication.
	const auto vtolState = [&](uint8_t state) {
		vtol_vehicle_status_s vtol{};
		vtol.vehicle_vtol_state = state;
		vtol.timestamp = hrt_absolute_time();
		vtol_pub.publish(vtol);
		step(20000);
	};

	vtolState(vtol_vehicle_status_s::VEHICLE_VTOL_STATE_FW);
	EXPECT_EQ(status().vehicle_type, vs::VEHICLE_TYPE_FIXED_WING);
	EXPECT_TRUE(status().is_vtol);
	// On the way back to hover the vehicle already counts as rotary wing, and in_transition_to_fw
	// tells the direction.
	vtolState(vtol_vehicle_status_s::VEHICLE_VTOL_STATE_TRANSITION_TO_MC);
	EXPECT_EQ(status().vehicle_type, vs::VEHICLE_TYPE_ROTARY_WING);
	EXPECT_TRUE(status().in_transition_mode);
	EXPECT_FALSE(status().in_transition_to_fw);
	vtolState(vtol_vehicle_status_s::VEHICLE_VTOL_STATE_MC); // leave the state a later test starts with
}

TEST_F(CommanderTest, HomeAtArmingAndManualHomeKept)
{
	vIDI::Publication<vehicle_local_position_s> local_pub{ORB_ID(vehicle_local_position)};
	vehicle_local_position_s local{};
	// The global flags and the reference turn a local position into latitude and longitude.
	// Without them a commanded home is temporarily rejected.
	local.xy_valid = local.z_valid = local.xy_global = local.z_global = true;
	local.ref_lat = 47.0;
	local.ref_lon = 8.0;
	local.ref_alt = 400.f;
	local.eph = local.epv = 1.f;
	local.timestamp = hrt_absolute_time();
	local_pub.publish(local);
	step(50000);
	home_position_s home{};
	vIDI::Subscription home_sub{ORB_ID(home_position)};
	ASSERT_TRUE(home_sub.copy(&home));
	EXPECT_TRUE(home.valid_lpos);

	// 0 in the first parameter means the position given in parameters 5 to 7, and not the
	// vehicle's present one.
	vehicle_command_s set_home = command(179, 0.f);
	set_home.param5 = 47.001;
	set_home.param6 = 8.001;
	set_home.param7 = 420.f;
	EXPECT_EQ(send(set_home), ack::VEHICLE_CMD_RESULT_ACCEPTED);
	home_sub.copy(&home);
	EXPECT_TRUE(home.manual_home);
	EXPECT_EQ(send(command(400, 1.f, 21196.f)), ack::VEHICLE_CMD_RESULT_ACCEPTED);
	home_sub.copy(&home);
	EXPECT_TRUE(home.manual_home); // arming keeps the commanded home
	// The vehicle itself is at latitude 47.0, so a home taken at arming would show. The latitude
	// is a double from the command to the record and can be compared exactly.
	EXPECT_DOUBLE_EQ(home.lat, 47.001);

	local = {};
	local.timestamp = hrt_absolute_time();
	local_pub.publish(local); // leave no valid position for later tests
	step(20000);
}

TEST_F(CommanderTest, StatusLedFollowsChecksArmingAndFailsafe)
{
	// Reads the latest record anew at each call, so the colour and the mode are always those of
	// the moment.
	const auto led = [] {
		led_control_s l{};
		vIDI::Subscription{ORB_ID(led_control)}.copy(&l);
		return l;
	};

	step(1000000);
	EXPECT_EQ(led().color, led_control_s::COLOR_BLUE); // no home yet
	EXPECT_EQ(led().mode, led_control_s::MODE_BREATHE);

	_check.fail = true;
	step(300000);
	EXPECT_EQ(led().color, led_control_s::COLOR_RED);
	EXPECT_EQ(led().mode, led_control_s::MODE_BLINK_FAST);

	// Cleared before arming, so that red no longer applies and the light shows the armed state.
	_check.fail = false;
	EXPECT_EQ(send(command(400, 1.f, 21196.f)), ack::VEHICLE_CMD_RESULT_ACCEPTED);
	step(1000000);
	EXPECT_EQ(led().mode, led_control_s::MODE_ON);

	_check.manual_control_lost = true; // the double's failsafe returns
	step(1500000);
	EXPECT_EQ(led().color, led_control_s::COLOR_PURPLE);
	EXPECT_EQ(led().mode, led_control_s::MODE_BLINK_FAST);
}

TEST_F(CommanderTest, FinishedMissionHoldsWhileFlying)
{
	vIDI::Publication<mission_result_s> mission_pub{ORB_ID(mission_result)};
	EXPECT_EQ(send(command(176, 1, 4, 4)), ack::VEHICLE_CMD_RESULT_ACCEPTED);
	EXPECT_EQ(send(command(400, 1.f, 21196.f)), ack::VEHICLE_CMD_RESULT_ACCEPTED);
	// In the air, because what is tested is the change to Hold during a flight.
	publishLanded(false);
	step(50000);
	ASSERT_EQ(status().nav_state, vs::NAVIGATION_STATE_AUTO_MISSION);

	// A valid mission that is not finished must not end the mission mode; only the finished flag
	// below does.
	mission_result_s result{};
	result.mission_id = 7;
	result.valid = true;
	result.seq_total = 3;
	result.timestamp = hrt_absolute_time();
	mission_pub.publish(result);
	step(50000);
	EXPECT_EQ(status().nav_state, vs::NAVIGATION_STATE_AUTO_MISSION);

	result.finished = true;
	result.timestamp = hrt_absolute_time();
	mission_pub.publish(result);
	step(50000);
	EXPECT_EQ(status().nav_state, vs::NAVIGATION_STATE_AUTO_LOITER);

	result = {};
	result.timestamp = hrt_absolute_time();
	mission_pub.publish(result); // no mission for later tests
	publishLanded(true);
	step(20000);
}

TEST_F(CommanderTest, CommandTableDisarmedAndArmed)
{
	param_test::set_int("MAV_TYPE", 2);
	step(1100000);

	// The armed column is the state in which the command is sent. The row of command 400 is the
	// one that arms, so it says false and is excepted in the comparison below.
	struct Case {
		uint32_t id;
		float p1, p2;
		bool armed;
		int result;           // -1: no answer
		uint8_t nav_state;    // afterwards
	};
	const int A = ack::VEHICLE_CMD_RESULT_ACCEPTED, T = ack::VEHICLE_CMD_RESULT_TEMPORARILY_REJECTED;
	const int D = ack::VEHICLE_CMD_RESULT_DENIED, U = ack::VEHICLE_CMD_RESULT_UNSUPPORTED;
	const int F = ack::VEHICLE_CMD_RESULT_FAILED;
	// The rows are one sequence on one commander. The mode in a refused row is what the row above
	// left, and the change of altitude shows it: accepted in Hold, denied right after in Orbit.
	// The vehicle arms once, and the rows after that repeat some commands to show that they are
	// refused while armed.
	const Case cases[] = {
		{186, 0, 0, false, A, vs::NAVIGATION_STATE_AUTO_LOITER},  // change altitude in Hold
		{187, 0, 0, false, A, vs::NAVIGATION_STATE_AUTO_LOITER},
		{34, 0, 0, false, A, vs::NAVIGATION_STATE_ORBIT},         // a multicopter orbits
		{186, 0, 0, false, D, vs::NAVIGATION_STATE_ORBIT},
		{262, 4, 0, false, A, vs::NAVIGATION_STATE_ALTCTL},       // altitude hold
		{262, 3, 0, false, F, vs::NAVIGATION_STATE_ALTCTL},       // cruise is for fixed wing
		{262, 9, 0, false, F, vs::NAVIGATION_STATE_ALTCTL},
		{192, 0, 1, false, A, vs::NAVIGATION_STATE_AUTO_LOITER},  // reposition with mode change
		{22, 0, 0, false, A, vs::NAVIGATION_STATE_AUTO_TAKEOFF},
		{23, 0, 0, false, A, vs::NAVIGATION_STATE_AUTO_PRECLAND},
		{21, 0, 0, false, A, vs::NAVIGATION_STATE_AUTO_LAND},
		{300, 0, 0, false, D, vs::NAVIGATION_STATE_AUTO_LAND},    // no valid mission
		{2600, 0, 0, false, F, vs::NAVIGATION_STATE_AUTO_LAND},   // no satellite link
		{5300, 1, 0, false, A, vs::NAVIGATION_STATE_AUTO_LAND},
		{5300, 7, 0, false, F, vs::NAVIGATION_STATE_AUTO_LAND},
		{42006, 0, 0, false, A, vs::NAVIGATION_STATE_AUTO_LAND},  // quick mag calibration
		{241, 0, 0, false, U, vs::NAVIGATION_STATE_AUTO_LAND},    // no calibration asked for
		{100001, 15, 0, false, A, vs::NAVIGATION_STATE_STAB},
		{400, 1, 21196, false, A, vs::NAVIGATION_STATE_STAB},
		{5300, 1, 0, true, T, vs::NAVIGATION_STATE_STAB},
		{241, 1, 0, true, T, vs::NAVIGATION_STATE_STAB},
		{42006, 0, 0, true, T, vs::NAVIGATION_STATE_STAB},
		{246, 3, 0, true, D, vs::NAVIGATION_STATE_STAB},
		{20, 0, 0, true, A, vs::NAVIGATION_STATE_AUTO_RTL},
		{185, 0, 0, true, D, vs::NAVIGATION_STATE_AUTO_RTL},      // param1 not set
	};

	for (const Case &c : cases) {
		EXPECT_EQ(send(command(c.id, c.p1, c.p2)), c.result) << c.id << " " << c.p1;
		const vehicle_status_s s = status();
		EXPECT_EQ(s.nav_state, c.nav_state) << c.id << " " << c.p1;
		// True for the rows after the arming and for the arming row itself.
		EXPECT_EQ(s.arming_state == vs::ARMING_STATE_ARMED, c.armed || (c.id == 400)) << c.id;
	}

	EXPECT_TRUE(sawText("Landing at current position\t"));
	EXPECT_TRUE(sawText("Precision landing\t"));
	EXPECT_TRUE(sawText("Mission start denied! No valid mission\t"));
	EXPECT_TRUE(sawText("Control high latency failed! Telemetry unavailable\t"));
}

// The commander started from its shell command, on inputs cleared as for the fixture above.
class CommanderShell : public testing::Test
{
protected:
	void SetUp() override
	{
		param_test::start();
		flushCommanderInputs();
	}

	// Does not stop a commander. A test that starts one has to end it with the stop command,
	// otherwise it runs on into the next test.
	void TearDown() override { param_test::reset_store(); }
};

TEST_F(CommanderShell, StartWithHilAndSubCommandsWithoutTheModule)
{
	std::string out = param_test::capture([] {
		char name[] = "commander", arm[] = "arm";
		// The command may write to its arguments, hence arrays and not literals. The closing
		// nullptr is not counted, so two arguments go with argc 2.
		char *argv[] = {name, arm, nullptr};
		EXPECT_EQ(commander_main(2, argv), 1);
	});
	EXPECT_NE(out.find("not running"), std::string::npos) << out;

	out = param_test::capture([] {
		char name[] = "commander", start[] = "start", hil[] = "-h";
		char *argv[] = {name, start, hil, nullptr};
		EXPECT_EQ(commander_main(3, argv), 0);
		// Time for the new task to publish its first status.
		kav_usleep(100000);
		vehicle_status_s s{};
		vIDI::Subscription{ORB_ID(vehicle_status)}.copy(&s);
		EXPECT_EQ(s.hil_state, vs::HIL_STATE_ON);

		char calibrate[] = "calibrate", gyro[] = "gyro", bad[] = "compass";
		char *cal_argv[] = {name, calibrate, gyro, nullptr};
		// The shell accepts the request and returns 0; the refusal in simulation comes from the
		// commander and is only found in the output, after the sleep below.
		EXPECT_EQ(commander_main(3, cal_argv), 0);
		kav_usleep(100000);
		char *bad_argv[] = {name, calibrate, bad, nullptr};
		// An unknown sensor is refused by the shell command itself, which is why the result is 1
		// here and 0 above.
		EXPECT_EQ(commander_main(3, bad_argv), 1);
		char stop[] = "stop";
		char *stop_argv[] = {name, stop, nullptr};
		commander_main(2, stop_argv);
	});
	EXPECT_NE(out.find("Calibration denied: not supported in SIH mode"), std::string::npos) << out;
	EXPECT_NE(out.find("argument compass unsupported."), std::string::npos) << out;
}

TEST_F(CommanderTest, PeerSupervision)
{
	param_test::set_int("COM_ARM_TRAFF", 1);
	step(1100000);
	// One record carries the heartbeats of all peers, so a peer left out is simply absent from it.
	// The parachute is healthy whenever it is present.
	const auto beat = [&](bool onboard, bool parachute, bool adsb) {
		telemetry_status_s t{};
		t.heartbeat_type_onboard_controller = onboard;
		t.heartbeat_type_parachute = parachute;
		t.parachute_system_healthy = parachute;
		t.heartbeat_type_adsb = adsb;
		t.timestamp = hrt_absolute_time();
		_telemetry_pub.publish(t);
		step(20000);
	};

	beat(true, true, true);
	step(500000); // presence alone waits for the periodic publication
	vehicle_status_s s = status();
	EXPECT_TRUE(s.parachute_system_present && s.parachute_system_healthy && s.traffic_avoidance_system_present);
	EXPECT_FALSE(sawText("Parachute system regained\t")); // first sight

	step(2300000); // 2.84 s after the heartbeats: not lost yet
	s = status();
	EXPECT_TRUE(s.parachute_system_present && s.traffic_avoidance_system_present);
	EXPECT_FALSE(sawText("Parachute system lost\t"));
	// Now more than 3 s since the heartbeats: parachute and traffic avoidance are reported lost,
	// while the mission computer is given longer.
	step(300000);
	s = status();
	EXPECT_FALSE(s.parachute_system_present);
	EXPECT_FALSE(s.traffic_avoidance_system_present);
	EXPECT_TRUE(sawText("Parachute system lost\t"));
	EXPECT_TRUE(sawText("Traffic avoidance system lost\t"));
	EXPECT_FALSE(sawText("Connection to mission computer lost\t"));
	// Past 5 s since the heartbeats, so the mission computer's longer limit has run out too.
	step(2000000);
	EXPECT_TRUE(sawText("Connection to mission computer lost\t"));

	// Only peers that were reported lost are reported regained, in contrast to the first
	// heartbeats above.
	beat(true, true, false);
	EXPECT_TRUE(sawText("Onboard controller regained\t"));
	EXPECT_TRUE(sawText("Parachute system regained\t"));
	step(500000);
	EXPECT_TRUE(status().parachute_system_present);
}

TEST_F(CommanderTest, SatelliteLinkLossAndRecovery)
{
	vIDI::Publication<iridiumsbd_status_s> iridium_pub{ORB_ID(iridiumsbd_status)};
	iridiumsbd_status_s iridium{};
	// The time of the modem's last good answer, separate from the time of the record. The loss is
	// measured from this one.
	iridium.last_at_ok_timestamp = hrt_absolute_time();
	iridium.timestamp = hrt_absolute_time();
	iridium_pub.publish(iridium);
	step(20000);
	// With a modem present the commander leaves the answer to it. In the command table above,
	// without one, the same command fails.
	EXPECT_EQ(send(command(2600)), -1); // the link handles it

	step(119000000); // COM_HLDL_LOSS_T 120 s: not yet
	// A fresh record of the satellite link. It does not extend the time: at the second one, about
	// 121 s after the modem's last good answer, the link is lost although the record is new.
	telemetry_status_s t{};
	t.type = telemetry_status_s::LINK_TYPE_IRIDIUM;
	t.timestamp = hrt_absolute_time();
	_telemetry_pub.publish(t);
	step(20000);
	EXPECT_FALSE(status().high_latency_data_link_lost);
	step(2000000);
	t.timestamp = hrt_absolute_time();
	_telemetry_pub.publish(t);
	step(20000);
	EXPECT_TRUE(status().high_latency_data_link_lost);
	EXPECT_TRUE(sawText("High latency data link lost\t"));

	// A new good answer of the modem is enough for the recovery; no telemetry record is published
	// for it.
	iridium.last_at_ok_timestamp = hrt_absolute_time();
	iridium.timestamp = hrt_absolute_time();
	iridium_pub.publish(iridium);
	step(20000);
	EXPECT_FALSE(status().high_latency_data_link_lost);
}

namespace
{

// The counterpart of CommanderTest::status() for the shell tests, which use another fixture.
vehicle_status_s latestStatus()
{
	vehicle_status_s s{};
	vIDI::Subscription{ORB_ID(vehicle_status)}.copy(&s);
	return s;
}

} // namespace

TEST_F(CommanderShell, ModeNamesTakeoffAndArming)
{
	// Keeps the shell's output off the test log. An ASSERT in the lambda leaves only the lambda,
	// which here is the whole test.
	param_test::capture([] {
		ASSERT_EQ(commander({"start"}), 0);
		kav_usleep(100000);

		struct Case {
			const char *name;
			uint8_t nav_state;
		};
		const Case cases[] = {
			{"manual", vs::NAVIGATION_STATE_MANUAL}, {"altctl", vs::NAVIGATION_STATE_ALTCTL},
			{"posctl", vs::NAVIGATION_STATE_POSCTL}, {"position:slow", vs::NAVIGATION_STATE_POSITION_SLOW},
			{"altitude_cruise", vs::NAVIGATION_STATE_ALTITUDE_CRUISE}, {"auto:mission", vs::NAVIGATION_STATE_AUTO_MISSION},
			{"auto:loiter", vs::NAVIGATION_STATE_AUTO_LOITER}, {"auto:course", vs::NAVIGATION_STATE_GUIDED_COURSE},
			{"auto:rtl", vs::NAVIGATION_STATE_AUTO_RTL}, {"acro", vs::NAVIGATION_STATE_ACRO},
			{"offboard", vs::NAVIGATION_STATE_OFFBOARD}, {"stabilized", vs::NAVIGATION_STATE_STAB},
			{"auto:takeoff", vs::NAVIGATION_STATE_AUTO_TAKEOFF}, {"auto:land", vs::NAVIGATION_STATE_AUTO_LAND},
			{"auto:precland", vs::NAVIGATION_STATE_AUTO_PRECLAND}, {"ext1", vs::NAVIGATION_STATE_EXTERNAL1},
		};

		// Every mode can be chosen because the vehicle is disarmed, so no estimates are needed
		// yet. No two neighbouring rows share a mode, so a name that did nothing would be noticed.
		for (const Case &c : cases) {
			EXPECT_EQ(commander({"mode", c.name}), 0);
			kav_usleep(50000);
			EXPECT_EQ(latestStatus().nav_state, c.nav_state) << c.name;
		}

		// the sensors the checks need: a calibrated accelerometer and gyroscope, no barometer or compass
		param_test::set_int("SYS_HAS_BARO", 0);
		param_test::set_int("SYS_HAS_MAG", 0);
		param_test::set_int("CAL_ACC0_ID", 0x240011);
		param_test::set_int("CAL_GYRO0_ID", 0x240011);
		vIDI::PublicationMulti<sensor_accel_s> accel_pub{ORB_ID(sensor_accel)};
		vIDI::PublicationMulti<sensor_gyro_s> gyro_pub{ORB_ID(sensor_gyro)};

		// and the estimates a take-off needs, for more than the 1 s a position must be good
		vIDI::Publication<vehicle_attitude_s> attitude_pub{ORB_ID(vehicle_attitude)};
		vIDI::Publication<vehicle_angular_velocity_s> rates_pub{ORB_ID(vehicle_angular_velocity)};
		vIDI::Publication<vehicle_local_position_s> lpos_pub{ORB_ID(vehicle_local_position)};
		// Publishes ten times per second, one cycle every 100 ms. Thirteen cycles are 1.3 s, more
		// than the second a position has to be good.
		auto estimates = [&](int cycles) {
			for (int i = 0; i < cycles; ++i) {
				sensor_accel_s accel{};
				// Must equal CAL_ACC0_ID and CAL_GYRO0_ID set above, otherwise the sensors do not
				// count as calibrated.
				accel.device_id = 0x240011;
				accel.timestamp = hrt_absolute_time();
				accel_pub.publish(accel);
				sensor_gyro_s gyro{};
				gyro.device_id = 0x240011;
				gyro.timestamp = hrt_absolute_time();
				gyro_pub.publish(gyro);
				vehicle_attitude_s att{};
				att.timestamp = hrt_absolute_time();
				// The quaternion of a level vehicle; all zeros would be no rotation at all.
				att.q[0] = 1.f;
				attitude_pub.publish(att);
				vehicle_angular_velocity_s rates{};
				rates.timestamp = hrt_absolute_time();
				rates_pub.publish(rates);
				vehicle_local_position_s lpos{};
				lpos.timestamp = hrt_absolute_time();
				lpos.xy_valid = lpos.z_valid = lpos.v_xy_valid = true;
				lpos.eph = 1.f;
				lpos.evh = 0.1f;
				lpos_pub.publish(lpos);
				kav_usleep(100000);
			}
		};
		estimates(13);

		// and a supply: one power module, the 5 V rail in range
		system_power_s power{};
		power.timestamp = hrt_absolute_time();
		power.voltage5v_v = 5.f;
		power.brick_valid = 1;
		vIDI::Publication<system_power_s> power_pub{ORB_ID(system_power)};
		power_pub.publish(power);
		kav_usleep(100000);

		EXPECT_EQ(commander({"mode", "auto:loiter"}), 0);
		EXPECT_EQ(commander({"takeoff"}), 0); // take-off accepted, then arming
		// Keeps the estimates fresh while the arming is carried out, and gives the 100 ms the
		// status needs.
		estimates(1);
		vehicle_status_s s = latestStatus();
		EXPECT_EQ(s.nav_state, vs::NAVIGATION_STATE_AUTO_TAKEOFF);
		EXPECT_EQ(s.arming_state, vs::ARMING_STATE_ARMED);
		EXPECT_EQ(commander({"disarm", "-f"}), 0);
		kav_usleep(50000);
		EXPECT_EQ(latestStatus().arming_state, vs::ARMING_STATE_DISARMED);
		// An argument other than those the command knows is refused, so a mistyped option cannot
		// arm the vehicle.
		EXPECT_EQ(commander({"arm", "now"}), 1);
		commander({"stop"});
	});
}

namespace
{

// custom main modes of DO_SET_MODE
constexpr float kManual = 1.f, kAltitude = 2.f, kPosition = 3.f, kAuto = 4.f, kStabilized = 7.f;
// A sub mode, sent in the third parameter and only with kAuto. It shares the number 3 with
// kPosition, which is a main mode.
constexpr float kAutoLoiter = 3.f;

} // namespace

// The throttle stick at arming: <= 0.2 with climb-rate control, < -0.8 without it, |t| < 0.2 on a rover;
// not looked at without manual control in the mode or without a manual control signal.
TEST_F(CommanderTest, ArmingThrottleGateOnEachSideOfItsEdges)
{
	struct Case {
		const char *name;
		int mav_type;
		float main_mode, sub_mode;
		float throttle;
		bool manual_lost;
		bool arms;
	};
	// The pairs lie close to each limit, with the limit itself on the side where it belongs: 0.2
	// arms in Position but not on a rover, and -0.8 does not arm in Stabilized. Two rows at full
	// throttle show when the stick is not looked at.
	const Case cases[] = {
		{"position, 0.2", 2, kPosition, 0.f, 0.2f, false, true},
		{"position, 0.25", 2, kPosition, 0.f, 0.25f, false, false},
		{"altitude, 0.2", 2, kAltitude, 0.f, 0.2f, false, true},
		{"altitude, 0.25", 2, kAltitude, 0.f, 0.25f, false, false},
		{"stabilized, -0.81", 2, kStabilized, 0.f, -0.81f, false, true},
		{"stabilized, -0.8", 2, kStabilized, 0.f, -0.8f, false, false},
		{"manual, -0.5", 2, kManual, 0.f, -0.5f, false, false},
		{"auto loiter, full throttle", 2, kAuto, kAutoLoiter, 1.f, false, true},
		{"position, full throttle, manual control lost", 2, kPosition, 0.f, 1.f, true, true},
		{"rover, 0.19", 10, kManual, 0.f, 0.19f, false, true},
		{"rover, -0.19", 10, kManual, 0.f, -0.19f, false, true},
		{"rover, 0.2", 10, kManual, 0.f, 0.2f, false, false},
		{"rover, -0.21", 10, kManual, 0.f, -0.21f, false, false},
	};
	for (const Case &c : cases) {
		setVehicleType(c.mav_type);

		ASSERT_EQ(send(command(176, 1.f, c.main_mode, c.sub_mode)), ack::VEHICLE_CMD_RESULT_ACCEPTED) << c.name;
		// Reaches the throttle rule through the failsafe flags: full throttle in Position then
		// arms, because there is no stick signal to judge.
		_check.manual_control_lost = c.manual_lost;
		publishSticks(c.throttle, false);
		step(50000);
		// The text expected below must come from this case, and the one before may have left the
		// same.
		texts.clear();
		EXPECT_EQ(send(command(400, 1.f)), c.arms ? ack::VEHICLE_CMD_RESULT_ACCEPTED : ack::VEHICLE_CMD_RESULT_TEMPORARILY_REJECTED)
				<< c.name;
		EXPECT_EQ(sawText("Arming denied: throttle not in safe position\t"), !c.arms) << c.name;
		// Accepted also when the arming was refused and the vehicle is disarmed already, so every
		// case ends in the same state.
		EXPECT_EQ(send(command(400, 0.f, 21196.f)), ack::VEHICLE_CMD_RESULT_ACCEPTED) << c.name;
		_check.manual_control_lost = false;
	}
}

// Disarming without force: landed or maybe landed, a ground vehicle, or a multicopter in manual
// thrust disarmed by the pilot's stick gesture, switch or button; only the gesture's refusal is silent.
TEST_F(CommanderTest, DisarmingConditionsPerStateModeAndSource)
{
	vIDI::Publication<action_request_s> actions{ORB_ID(action_request)};
	// Lies outside the unsigned source numbers of an action request, so it can share the column
	// with them.
	constexpr int kCommand = -1;

	struct Case {
		const char *name;
		int mav_type;
		float main_mode;
		bool landed, maybe_landed;
		int source;   // an action request's source, or kCommand
		bool disarms;
	};
	const Case cases[] = {
		{"in the air, stabilized, RC switch", 2, kStabilized, false, false, action_request_s::SOURCE_RC_SWITCH, true},
		{"in the air, manual, stick gesture", 2, kManual, false, false, action_request_s::SOURCE_STICK_GESTURE, true},
		{"in the air, stabilized, RC button", 2, kStabilized, false, false, action_request_s::SOURCE_RC_BUTTON, true},
		{"in the air, stabilized, command", 2, kStabilized, false, false, kCommand, false},
		{"in the air, altitude, RC switch", 2, kAltitude, false, false, action_request_s::SOURCE_RC_SWITCH, false},
		{"in the air, altitude, stick gesture", 2, kAltitude, false, false, action_request_s::SOURCE_STICK_GESTURE, false},
		{"in the air, position, command", 2, kPosition, false, false, kCommand, false},
		{"maybe landed, position, command", 2, kPosition, false, true, kCommand, true},
		{"landed, position, command", 2, kPosition, true, false, kCommand, true},
		{"fixed wing in the air, manual, RC switch", 1, kManual, false, false, action_request_s::SOURCE_RC_SWITCH, false},
		{"fixed wing landed, manual, RC switch", 1, kManual, true, true, action_request_s::SOURCE_RC_SWITCH, true},
		{"rover moving, manual, command", 10, kManual, false, false, kCommand, true},
	};
	for (const Case &c : cases) {
		setVehicleType(c.mav_type);

		// The mode is chosen while disarmed and the arming is forced, so neither depends on
		// estimates or on the land state the case before left behind.
		ASSERT_EQ(send(command(176, 1.f, c.main_mode, 0.f)), ack::VEHICLE_CMD_RESULT_ACCEPTED) << c.name;
		ASSERT_EQ(send(command(400, 1.f, 21196.f)), ack::VEHICLE_CMD_RESULT_ACCEPTED) << c.name;
		// Published directly, because the cases set landed and maybe_landed apart: either one
		// alone permits the disarm.
		vehicle_land_detected_s land{};
		land.landed = c.landed;
		land.maybe_landed = c.maybe_landed;
		land.timestamp = hrt_absolute_time();
		_land_pub.publish(land);
		step(50000);
		texts.clear();

		if (c.source == kCommand) {
			EXPECT_EQ(send(command(400, 0.f)), c.disarms ? ack::VEHICLE_CMD_RESULT_ACCEPTED :
				  ack::VEHICLE_CMD_RESULT_TEMPORARILY_REJECTED) << c.name;

		} else {
			publishAction(actions, action_request_s::ACTION_DISARM, uint8_t(c.source));
			step(50000);
		}

		const vehicle_status_s s = status();
		EXPECT_EQ(s.arming_state, c.disarms ? vs::ARMING_STATE_DISARMED : vs::ARMING_STATE_ARMED) << c.name;
		// Example: in Altitude a refused switch prints the text and a refused stick gesture does
		// not, since that gesture is also a normal stick position in flight.
		const bool silent = c.disarms || c.source == action_request_s::SOURCE_STICK_GESTURE;
		EXPECT_EQ(sawText("Disarming denied: not landed\t"), !silent) << c.name;
		// Ends the cases in which the vehicle stayed armed. The force value is needed as it may be
		// in the air.
		send(command(400, 0.f, 21196.f));
	}
}

// Automatic disarming: COM_DISARM_LAND after a landing, COM_DISARM_PRFLT + COM_SPOOLUP_TIME without a
// take-off; either off with a value <= 0.
TEST_F(CommanderTest, AutoDisarmTimesAndTheirSwitches)
{
	struct Case {
		const char *name;
		float disarm_land, disarm_preflight;
		bool take_off;
		float still_armed_s, disarmed_s;   // after the landing or the arming; < 0: never within 30 s
	};
	// The row with COM_DISARM_LAND 0 also shows that a take-off ends the other timer: it stays
	// armed for 30 s, well past the 10 s + 1 s of the preflight time. With COM_DISARM_PRFLT 3 the
	// disarm comes at 3 s + 1 s of spool-up.
	const Case cases[] = {
		{"landed, COM_DISARM_LAND 2", 2.f, 10.f, true, 1.9f, 2.1f},
		{"landed, COM_DISARM_LAND 4", 4.f, 10.f, true, 3.9f, 4.1f},
		{"landed, COM_DISARM_LAND 0", 0.f, 10.f, true, 30.f, -1.f},
		{"not taken off, COM_DISARM_PRFLT 3", 2.f, 3.f, false, 3.9f, 4.1f},
		{"not taken off, COM_DISARM_PRFLT 0", 2.f, 0.f, false, 30.f, -1.f},
	};

	for (const Case &c : cases) {
		param_test::set_float("COM_DISARM_LAND", c.disarm_land);
		param_test::set_float("COM_DISARM_PRFLT", c.disarm_preflight);
		step(1100000);
		ASSERT_EQ(send(command(400, 1.f, 21196.f)), ack::VEHICLE_CMD_RESULT_ACCEPTED) << c.name;
		hrt_abstime start = hrt_absolute_time();

		if (c.take_off) {
			publishLanded(false);
			// Long enough for the commander to see the take-off. Two records without a step
			// between them would leave only the landing.
			step(100000);
			publishLanded(true);
			start = hrt_absolute_time();
		}

		// Subtracts the time already gone since the start. The difference is unsigned, so the
		// target must not be in the past already.
		step(hrt_abstime(c.still_armed_s * 1e6f) - (hrt_absolute_time() - start));
		EXPECT_EQ(status().arming_state, vs::ARMING_STATE_ARMED) << c.name;

		if (c.disarmed_s > 0.f) {
			// Only the rest is waited for: for 2.1 s after 1.9 s this is 0.2 s.
			step(hrt_abstime(c.disarmed_s * 1e6f) - (hrt_absolute_time() - start));
			const vehicle_status_s s = status();
			EXPECT_EQ(s.arming_state, vs::ARMING_STATE_DISARMED) << c.name;
			EXPECT_EQ(s.latest_disarming_reason, c.take_off ? vs::ARM_DISARM_REASON_LANDING : vs::ARM_DISARM_REASON_PREFLIGHT_INACTION)
					<< c.name;
		}

		// Needed after the rows in which no timer disarms; the next row arms anew.
		send(command(400, 0.f, 21196.f));
	}
}

// The vehicle classes of MAV_TYPE: rotary wing 2, 3, 4, 13, 14, 15; fixed wing 1; rover 10, 11; VTOL 19 to
// 23 (rotary wing in hover), tailsitters 19, 20, 23; any other type keeps the vehicle type it had.
TEST_F(CommanderTest, VehicleClassesOfEachSystemType)
{
	using V = vehicle_status_s;

	struct Case {
		int32_t mav_type;
		uint8_t vehicle_type;
		bool vtol, tailsitter;
	};
	// The order matters. Types 12 and 18 belong to no class, so each shows the class of the row
	// before it, rotary wing after 2 and fixed wing after 1. Type 1 stands between 13, 14 and 15
	// so that each has to set rotary wing itself and cannot just inherit it. Type 24 after 23
	// keeps the vehicle type but loses the VTOL flags.
	const Case cases[] = {
		{1, V::VEHICLE_TYPE_FIXED_WING, false, false}, {2, V::VEHICLE_TYPE_ROTARY_WING, false, false},
		{12, V::VEHICLE_TYPE_ROTARY_WING, false, false},   // unchanged
		{3, V::VEHICLE_TYPE_ROTARY_WING, false, false}, {10, V::VEHICLE_TYPE_ROVER, false, false},
		{4, V::VEHICLE_TYPE_ROTARY_WING, false, false}, {11, V::VEHICLE_TYPE_ROVER, false, false},
		{13, V::VEHICLE_TYPE_ROTARY_WING, false, false}, {1, V::VEHICLE_TYPE_FIXED_WING, false, false},
		{14, V::VEHICLE_TYPE_ROTARY_WING, false, false}, {1, V::VEHICLE_TYPE_FIXED_WING, false, false},
		{15, V::VEHICLE_TYPE_ROTARY_WING, false, false}, {1, V::VEHICLE_TYPE_FIXED_WING, false, false},
		{18, V::VEHICLE_TYPE_FIXED_WING, false, false},    // unchanged
		{19, V::VEHICLE_TYPE_ROTARY_WING, true, true}, {20, V::VEHICLE_TYPE_ROTARY_WING, true, true},
		{21, V::VEHICLE_TYPE_ROTARY_WING, true, false}, {22, V::VEHICLE_TYPE_ROTARY_WING, true, false},
		{23, V::VEHICLE_TYPE_ROTARY_WING, true, true}, {24, V::VEHICLE_TYPE_ROTARY_WING, false, false},
	};

	for (const Case &c : cases) {
		setVehicleType(c.mav_type);
		const vehicle_status_s s = status();
		// The number is passed on even for types without a class.
		EXPECT_EQ(s.system_type, c.mav_type);
		EXPECT_EQ(s.vehicle_type, c.vehicle_type) << c.mav_type;
		EXPECT_EQ(s.is_vtol, c.vtol) << c.mav_type;
		EXPECT_EQ(s.is_vtol_tailsitter, c.tailsitter) << c.mav_type;
	}
}

// The supply is valid when the servo rail is not powered, USB is connected or a power module is valid;
// a sample older than 1 s changes nothing.
TEST_F(CommanderTest, PowerInputValidity)
{
	vIDI::Publication<system_power_s> power_pub{ORB_ID(system_power)};

	struct Case {
		const char *name;
		bool servo, usb;
		uint8_t brick;
		hrt_abstime age;
		bool valid;
	};
	// The order matters for the old samples. The one aged 1.1 s follows a valid supply and must
	// leave it valid, while the one aged 0.9 s follows a valid supply and must turn it invalid,
	// which proves that it was used.
	const Case cases[] = {
		{"servo rail only", true, false, 0, 0, false},
		{"servo rail and a power module", true, false, 1, 0, true},
		{"servo rail only, 1.1 s old", true, false, 0, 1100000, true},   // the previous sample's
		{"servo rail and USB", true, true, 0, 0, true},
		{"servo rail only, 0.9 s old", true, false, 0, 900000, false},
		{"nothing powered", false, false, 0, 0, true},
	};

	for (const Case &c : cases) {
		system_power_s p{};
		p.servo_valid = c.servo;
		p.usb_connected = c.usb;
		p.brick_valid = c.brick;
		// The age is made by dating the sample back, not by waiting.
		p.timestamp = hrt_absolute_time() - c.age;
		power_pub.publish(p);
		step(600000);   // a status publication comes at least every 500 ms
		EXPECT_EQ(status().power_input_valid, c.valid) << c.name;
	}
}

// Home follows COM_HOME_EN: set on the ground, again at arming and at the take-off; never without it.
TEST_F(CommanderTest, HomeAtArmingAndTakeoffFollowsComHomeEn)
{
	vIDI::Publication<vehicle_local_position_s> local_pub{ORB_ID(vehicle_local_position)};
	// Gives a local position without a global reference, which is enough for a home in local
	// coordinates.
	const auto at = [&](float x, float z) {
		vehicle_local_position_s local{};
		local.xy_valid = local.z_valid = true;
		local.x = x;
		local.z = z;
		local.eph = local.epv = 1.f;
		local.timestamp = hrt_absolute_time();
		local_pub.publish(local);
		step(50000);
	};
	vIDI::Subscription home_sub{ORB_ID(home_position)};

	// Both passes use the same commander, so the parameter is written and waited for in each.
	for (const bool enabled : {true, false}) {
		param_test::set_int("COM_HOME_EN", enabled);
		step(1100000);
		home_position_s home{};
		home_sub.copy(&home);
		// Only the increase is compared, because the topic can still hold a home from the pass or
		// test before.
		const uint32_t count = home.update_count;
		at(0.f, 0.f);
		home_sub.copy(&home);
		EXPECT_EQ(home.update_count, enabled ? count + 1 : count) << enabled;   // on the ground
		// Half a metre leaves the home on the ground alone, so the count of two below comes from
		// the arming, which takes this position at once.
		at(0.5f, 0.f);   // not moved enough for a new home on the ground
		ASSERT_EQ(send(command(400, 1.f, 21196.f)), ack::VEHICLE_CMD_RESULT_ACCEPTED);
		home_sub.copy(&home);
		EXPECT_EQ(home.update_count, enabled ? count + 2 : count) << enabled;   // at arming
		EXPECT_EQ(home.x, enabled ? 0.5f : home.x) << enabled;
		// The vehicle moves on between arming and take-off, so that the third home can be told
		// from the second by its x of 0.7. The local z axis points down, so -0.3 is above the
		// ground.
		at(0.7f, -0.3f);
		publishLanded(false);
		step(50000);
		home_sub.copy(&home);
		EXPECT_EQ(home.update_count, enabled ? count + 3 : count) << enabled;   // at the take-off
		EXPECT_EQ(home.x, enabled ? 0.7f : home.x) << enabled;
		publishLanded(true);
		send(command(400, 0.f, 21196.f));
		vehicle_local_position_s none{};
		none.timestamp = hrt_absolute_time();
		local_pub.publish(none);   // leave no valid position for later cases and tests
		step(50000);
	}
}

namespace
{

// A component outside the flight stack on the bridge's topics: it registers a mode with its arming check
// and answers the commander's requests while `answering` is set.
struct ExternalComponent {
	ExternalComponent()
	{
		// what an earlier commander sent is no answer to this one
		event_s e;

		while (events.update(&e)) {}

		// Both are subscribed before the component registers, so that no reply or request in
		// between is missed.
		replies.subscribe();
		requests.subscribe();
	}

	void registerMode(const char *name, uint8_t replaces, bool executor)
	{
		register_ext_component_request_s req{};
		req.request_id = kRequestId;
		req.kav_ros2_api_version = register_ext_component_request_s::LATEST_KAV_ROS2_API_VERSION;
		// One byte less than the field: the struct is zeroed, so the last byte ends the name, and
		// longer names are cut.
		strncpy(req.name, name, sizeof(req.name) - 1);
		req.register_arming_check = true;
		req.register_mode = true;
		req.register_mode_executor = executor;
		// Only an executor asks to be flown at once; a plain mode waits until the user chooses it.
		req.activate_mode_immediately = executor;
		// NAVIGATION_STATE_MAX is no mode and serves here as the sign for replacing nothing.
		req.enable_replace_internal_mode = replaces != vs::NAVIGATION_STATE_MAX;
		req.replace_internal_mode = replaces;
		req.timestamp = hrt_absolute_time();
		register_pub.publish(req);
	}

	// Called every 5 ms through the fixture's on_step, so requests are answered while the test
	// waits. Without it the commander would take the component for silent.
	void poll()
	{
		register_ext_component_reply_s r;

		while (replies.update(&r)) {
			// Answers to the empty registrations from SetUp are on the same topic and carry
			// another id.
			if (r.request_id == kRequestId) {
				reply = r;
			}
		}

		arming_check_request_s q;

		while (requests.update(&q)) {
			// Answers only when it is registered and the request is meant for it: with
			// arming_check_id 2 the bit 4 must be set. The success flag is looked at first, so the
			// id is used only after a reply has filled it.
			if (answering && reply.success && (q.valid_registrations_mask & (1u << reply.arming_check_id))) {
				arming_check_reply_s a{};
				// The commander matches an answer to its request by this id, so it is copied back.
				a.request_id = q.request_id;
				a.registration_id = uint8_t(reply.arming_check_id);
				a.can_arm_and_run = true;
				a.timestamp = hrt_absolute_time();
				reply_pub.publish(a);
			}
		}

		event_s e;

		while (events.update(&e)) {
			// Adds 1 for the fallback event and 0 for any other, so the count tells whether it was
			// announced once or repeatedly.
			fallbacks += e.id == events::ID("commander_mode_fallback_internal");
		}
	}

	static constexpr uint64_t kRequestId = 7;
	// Cleared by a test to play a component that has died without unregistering.
	bool answering{true};
	register_ext_component_reply_s reply{};
	// Counts from the creation of the component, as the constructor reads older events away.
	int fallbacks{0};
	vIDI::Publication<register_ext_component_request_s> register_pub{ORB_ID(register_ext_component_request)};
	vIDI::Publication<arming_check_reply_s> reply_pub{ORB_ID(arming_check_reply)};
	vIDI::Subscription replies{ORB_ID(register_ext_component_reply)};
	vIDI::Subscription requests{ORB_ID(arming_check_request)};
	vIDI::Subscription events{ORB_ID(event)};
};

vehicle_control_mode_s controlMode()
{
	vehicle_control_mode_s m{};
	vIDI::Subscription{ORB_ID(vehicle_control_mode)}.copy(&m);
	return m;
}

} // namespace

// A mode registered in place of Position: listed by the status, flown when the user selects Position, and
// when it falls silent in flight the internal Position mode is flown, told once.
TEST_F(CommanderTest, ExternalModeInPlaceOfPositionFallsBackWhenSilent)
{
	ExternalComponent ext;
	// Holds a reference to the local component. It dies with the test body, and TearDown waits
	// with kav_usleep and not with step(), so the callback is not run after that.
	on_step = [&ext] { ext.poll(); };
	ext.registerMode("precise hold", vs::NAVIGATION_STATE_POSCTL, false);
	// Time for the registration, its reply and the first answered arming checks.
	step(1000000);
	ASSERT_TRUE(ext.reply.success);
	EXPECT_EQ(ext.reply.mode_id, vs::NAVIGATION_STATE_EXTERNAL1);
	EXPECT_EQ(ext.reply.mode_executor_id, -1);

	vehicle_status_s s = status();
	EXPECT_TRUE(s.can_set_nav_states_mask & (1u << vs::NAVIGATION_STATE_EXTERNAL1));
	EXPECT_FALSE(s.can_set_nav_states_mask & (1u << vs::NAVIGATION_STATE_POSCTL)) << "replaced";
	EXPECT_TRUE(s.valid_nav_states_mask & (1u << vs::NAVIGATION_STATE_EXTERNAL8)) << "valid though not registered";

	// The command asks for Position, main mode 3; the replacement turns both the user's intention
	// and the flown mode into External 1.
	EXPECT_EQ(send(command(176, 1, 3, 0)), ack::VEHICLE_CMD_RESULT_ACCEPTED);
	// Without the force value, so this also shows that the component's answers satisfy the arming
	// checks.
	EXPECT_EQ(send(command(400, 1.f)), ack::VEHICLE_CMD_RESULT_ACCEPTED);
	step(500000);
	s = status();
	EXPECT_EQ(s.arming_state, vs::ARMING_STATE_ARMED);
	EXPECT_EQ(s.nav_state, vs::NAVIGATION_STATE_EXTERNAL1);
	EXPECT_EQ(s.nav_state_user_intention, vs::NAVIGATION_STATE_EXTERNAL1);
	EXPECT_FALSE(controlMode().flag_control_manual_enabled) << "the external mode's own control";

	// silent: flagged after its fourth missed request, about 1.2 s
	ext.answering = false;
	// Requests come about every 300 ms, so 0.9 s can hold three misses and the next step, up to 2
	// s, surely the fourth.
	step(900000);
	EXPECT_EQ(status().nav_state, vs::NAVIGATION_STATE_EXTERNAL1) << "three misses at most";
	EXPECT_EQ(ext.fallbacks, 0);
	step(1100000);
	s = status();
	EXPECT_EQ(s.nav_state, vs::NAVIGATION_STATE_POSCTL);
	EXPECT_EQ(s.arming_state, vs::ARMING_STATE_ARMED);
	const vehicle_control_mode_s m = controlMode();
	EXPECT_TRUE(m.flag_control_manual_enabled && m.flag_control_position_enabled) << "the internal Position mode";
	// Two more seconds in the same state: the fallback is an event at the change and is not
	// repeated each cycle.
	step(2000000);
	EXPECT_EQ(ext.fallbacks, 1);
	EXPECT_EQ(status().nav_state, vs::NAVIGATION_STATE_POSCTL);

	// still registered while armed; the status is read once the commander's loop has stopped
	g_commander->request_stop();

	// TearDown later finds g_ended already true and goes straight to the delete.
	while (!g_ended) {
		kav_usleep(10000);
	}

	const std::string out = param_test::capture([] { g_commander->print_status(); });
	EXPECT_NE(out.find("External Mode 1: nav_state: 23, name: precise hold"), std::string::npos) << out;
	EXPECT_NE(out.find("  Replaces mode: Position"), std::string::npos) << out;
}

// A failsafe's mode is flown as it is, even where an external mode replaces it for the user.
TEST_F(CommanderTest, NoExternalModeInPlaceOfAFailsafesMode)
{
	ExternalComponent ext;
	on_step = [&ext] { ext.poll(); };
	ext.registerMode("smart return", vs::NAVIGATION_STATE_AUTO_RTL, false);
	step(1000000);
	ASSERT_TRUE(ext.reply.success);

	EXPECT_EQ(send(command(176, 1, 4, 5)), ack::VEHICLE_CMD_RESULT_ACCEPTED);
	EXPECT_EQ(status().nav_state, vs::NAVIGATION_STATE_EXTERNAL1) << "the user's return is replaced";
	// Leaves the replaced return before arming, so that a return flown later can only come from
	// the failsafe.
	EXPECT_EQ(send(command(176, 1, 3, 0)), ack::VEHICLE_CMD_RESULT_ACCEPTED);
	EXPECT_EQ(send(command(400, 1.f, 21196.f)), ack::VEHICLE_CMD_RESULT_ACCEPTED);
	_check.manual_control_lost = true;
	step(300000);
	const vehicle_status_s s = status();
	EXPECT_TRUE(s.failsafe);
	// The internal return, although the same mode asked for by the user above became External 1. A
	// failsafe must not depend on a component outside the flight stack.
	EXPECT_EQ(s.nav_state, vs::NAVIGATION_STATE_AUTO_RTL);
	// The component kept answering, so flying the internal mode here is no fallback.
	EXPECT_EQ(ext.fallbacks, 0);
}

// Only commands the executor in charge sends through its own topic count as the executor's: a command on
// the command topic with an executor's component id is a user's and takes the executor out of charge.
TEST_F(CommanderTest, CommandsFromTheBridgeAreNoExecutorsOwn)
{
	ExternalComponent ext;
	on_step = [&ext] { ext.poll(); };
	ext.registerMode("survey", vs::NAVIGATION_STATE_MAX, true);
	step(1000000);
	// The first executor gets number 1, because 0 stands for the user, with no executor in charge.
	ASSERT_EQ(ext.reply.mode_executor_id, 1);
	vehicle_status_s s = status();
	EXPECT_EQ(s.nav_state, vs::NAVIGATION_STATE_EXTERNAL1) << "activated at once";
	EXPECT_EQ(s.executor_in_charge, 1);

	vIDI::Publication<vehicle_command_s> executor_pub{ORB_ID(vehicle_command_mode_executor)};
	// Main mode 4 with sub mode 3 is Hold. It is published by hand, since send() uses the ordinary
	// command topic and that would change its meaning.
	vehicle_command_s hold = command(176, 1, 4, 3);
	// The sender's component id is the start of the executor range plus the executor's number,
	// here 1.
	hold.source_component = vehicle_command_s::COMPONENT_MODE_EXECUTOR_START + 1;
	hold.timestamp = hrt_absolute_time();
	executor_pub.publish(hold);
	step(200000);
	s = status();
	EXPECT_EQ(s.nav_state, vs::NAVIGATION_STATE_AUTO_LOITER);
	EXPECT_EQ(s.executor_in_charge, 1) << "the executor's own change";
	// What is shown to the user stays the executor's own mode, while the vehicle flies Hold on its
	// behalf.
	EXPECT_EQ(s.nav_state_display, vs::NAVIGATION_STATE_EXTERNAL1);

	vehicle_command_s posctl = command(176, 1, 3, 0);
	// Carries the same component id as the command above, so the topic is the only difference that
	// can explain the other outcome.
	posctl.source_component = vehicle_command_s::COMPONENT_MODE_EXECUTOR_START + 1;
	EXPECT_EQ(send(posctl), ack::VEHICLE_CMD_RESULT_ACCEPTED);
	s = status();
	EXPECT_EQ(s.nav_state, vs::NAVIGATION_STATE_POSCTL);
	EXPECT_EQ(s.executor_in_charge, 0);
}
