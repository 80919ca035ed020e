// camera_trigger on the simulated timers and GPIO: shots on a topic timeline (interval and distance
// modes, the commands turning them on and off, test shots, oblique-survey mount commands), the
// pulses of the GPIO, PWM and Seagull interfaces on the pin probe, commands addressed elsewhere or
// with fields out of range.

#include <gtest/gtest.h>

#include "CameraTrigger.h"

#include <bus_reset_test.h>
#include <chip/stm32_gpio.h>
#include <driver_test_helpers.h>
#include <kav_arch/io_timer.h>
#include <kav_chip/gpio_model.h>
#include <kav_chip/timer_model.h>
#include <kav_os/kav_os.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <vidi/Publication.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/topics/camera_trigger.h>
#include <vidi/topics/vehicle_command.h>
#include <vidi/topics/vehicle_command_ack.h>
#include <vidi/topics/vehicle_local_position.h>

#include <cmath>
#include <string>
#include <vector>

extern "C" int camera_trigger_main(int argc, char *argv[]);

using driver_test::contains;

namespace
{

constexpr uint32_t kAux5 = GPIO_PORTD | GPIO_PIN13;
constexpr uint32_t kAux6 = GPIO_PORTD | GPIO_PIN14;
constexpr float kSpeed = 5.f;   // m/s

int command(const std::string &line, std::string *out = nullptr)
{
	return driver_test::command(camera_trigger_main, "camera_trigger", line, out);
}

class CameraTriggerTest : public testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		param_test::start();
		// Keeps the values the cases set from being saved automatically.
		param_control_autosave(false);
	}

	void SetUp() override
	{
		vidi_test::reset_bus();
		io_timer_reset();
		kav::chip::pin_probe_reset();
		// Makes output 5 the one trigger output; status then lists it as pin [5], and the pulses
		// are looked for on kAux5.
		param_test::set_int("PWM_AUX_FUNC5", 2000);
	}

	void TearDown() override
	{
		// The result is ignored because a case may end with no driver running. The driver goes
		// before its parameters and topics are reset.
		command("stop");
		param_test::reset_store();
		driver_test::release_topics({ORB_ID(camera_trigger), ORB_ID(vehicle_command), ORB_ID(vehicle_command_ack),
					     ORB_ID(vehicle_local_position)});
	}

	// A new start within a case: the driver stopped, the timers and probes as at boot.
	void restart_hardware()
	{
		command("stop");
		io_timer_reset();
		kav::chip::pin_probe_reset();
		// Takes a record still waiting on the topic before the list is cleared; otherwise it would
		// be counted as a shot of the next run.
		shots();
		_shots.clear();
	}

	void start(int mode, int interface)
	{
		param_test::set_int("TRIG_MODE", mode);
		param_test::set_int("TRIG_INTERFACE", interface);
		std::string out;
		ASSERT_EQ(command("start", &out), 0) << out;
		kav_usleep(10000);
	}

	// A command from a ground station (255/190) to this vehicle; its answer.
	vehicle_command_ack_s send(uint32_t cmd, std::vector<float> params, uint8_t target_system = 1)
	{
		// Fields left out are 0, so {1.f} is param1 = 1 with the other six 0.
		params.resize(7, 0.f);
		vehicle_command_s c{};
		c.timestamp = hrt_absolute_time();
		c.command = cmd;
		c.param1 = params[0];
		c.param2 = params[1];
		c.param3 = params[2];
		c.param4 = params[3];
		c.param5 = params[4];
		c.param6 = params[5];
		c.param7 = params[6];
		c.target_system = target_system;
		c.target_component = 1;
		c.source_system = 255;
		c.source_component = 190;
		c.from_external = true;
		vehicle_command_ack_s old;
		// Takes the answer to an earlier command first, so that the loop below can't mistake it
		// for the answer to this one.
		_ack_sub.update(&old);
		_cmd_pub.publish(c);
		vehicle_command_ack_s ack{};
		ack.result = 255;   // no answer

		// the driver looks every 50 ms
		for (int i = 0; i < 10 && !_ack_sub.update(&ack); i++) {
			wait(10000);
		}

		return ack;
	}

	// Sleeps for us, collecting the shots (the topic holds one record).
	void wait(hrt_abstime us)
	{
		// The time is checked only between sleeps of 10 ms, so a wait is rounded up: wait(25000)
		// takes about 30 ms. Shots closer together than one sleep could overwrite each other on
		// the topic.
		const hrt_abstime end = hrt_absolute_time() + us;

		while (hrt_absolute_time() < end) {
			kav_usleep(10000);
			shots();
		}
	}

	// Every shot published so far.
	std::vector<camera_trigger_s> shots()
	{
		// Reading uses up the record, so the shots are kept in _shots for the whole case. Callers
		// get a copy and compare its size before and after a step.
		camera_trigger_s t;

		while (_trigger_sub.update(&t)) {
			if (t.timestamp != 0) {
				_shots.push_back(t);
			}
		}

		return _shots;
	}

	// Flies north at 5 m/s for duration us, at 0 m at time origin, publishing the local position at
	// 50 Hz.
	void fly_north(hrt_abstime origin, hrt_abstime duration)
	{
		const hrt_abstime t0 = hrt_absolute_time();

		while (hrt_absolute_time() - t0 < duration) {
			vehicle_local_position_s p{};
			p.timestamp = hrt_absolute_time();
			// The position follows from the time since origin, not since this call, so later calls
			// with the same origin go on along one line: 2 s after origin is 10 m. y stays
			// constant, which leaves x as the whole distance travelled.
			p.x = kSpeed * float(p.timestamp - origin) * 1e-6f;
			p.y = 3.f;
			p.xy_valid = true;
			_lpos_pub.publish(p);
			wait(20000);
		}
	}

	// Where the shots were taken on the flight from origin.
	std::vector<float> shot_north(hrt_abstime origin)
	{
		std::vector<float> north;

		for (const camera_trigger_s &t : shots()) {
			// Uses the formula of fly_north on the shot's own time. The signed difference turns a
			// shot before origin into a small negative distance instead of a huge one.
			north.push_back(kSpeed * float(int64_t(t.timestamp - origin)) * 1e-6f);
		}

		return north;
	}

	vIDI::Publication<vehicle_command_s> _cmd_pub{ORB_ID(vehicle_command)};
	vIDI::Publication<vehicle_local_position_s> _lpos_pub{ORB_ID(vehicle_local_position)};
	vIDI::Subscription _ack_sub{ORB_ID(vehicle_command_ack)};
	vIDI::Subscription _trigger_sub{ORB_ID(camera_trigger)};
	std::vector<camera_trigger_s> _shots;
};

TEST_F(CameraTriggerTest, PwmInterfaceRaisesTheActivationTimeTo40Ms)
{
	// 10 ms is below what the PWM interface accepts; the driver must write 40 ms back to the
	// parameter as well as use it.
	param_test::set_float("TRIG_ACT_TIME", 10.f);
	std::string out;
	start(1, 4);
	command("status", &out);
	EXPECT_FLOAT_EQ(param_test::get_float("TRIG_ACT_TIME"), 40.f);
	EXPECT_TRUE(contains(out, "activation time : 40.00 [ms]")) << out;
	EXPECT_TRUE(contains(out, "PWM trigger mode, pins enabled: [5]")) << out;
	EXPECT_TRUE(contains(out, "interval : 40.00 [ms]")) << out;
}

TEST_F(CameraTriggerTest, IntervalModeShootsOnlyBetweenTriggerControlOnAndOff)
{
	param_test::set_float("TRIG_INTERVAL", 200.f);
	start(1, 3);
	wait(500000);
	EXPECT_TRUE(shots().empty()) << "mode 1 waits for the command";

	EXPECT_EQ(send(2003, {1.f}).result, vehicle_command_ack_s::VEHICLE_CMD_RESULT_ACCEPTED);
	wait(1000000);
	const std::vector<camera_trigger_s> on = shots();
	// A shot comes at once and then every 200 ms, so the second after the command holds five or
	// six, depending on how long the answer took.
	ASSERT_GE(on.size(), 5u);
	ASSERT_LE(on.size(), 6u);

	for (size_t i = 0; i < on.size(); i++) {
		EXPECT_EQ(on[i].seq, i);
		EXPECT_FALSE(on[i].feedback);
		EXPECT_GT(on[i].timestamp_utc, 0u);

		if (i > 0) {
			// the first callout comes within the timer's shortest interval of its time
			EXPECT_NEAR(double(on[i].timestamp - on[i - 1].timestamp), 200000.0, 100.0);
		}
	}

	EXPECT_EQ(send(2003, {0.f}).result, vehicle_command_ack_s::VEHICLE_CMD_RESULT_ACCEPTED);
	// Counted after the answer to the off command, so a last shot before it doesn't matter.
	const size_t at_off = shots().size();
	wait(1000000);
	EXPECT_EQ(shots().size(), at_off) << "param1 0 stops the intervalometer";

	// back on with the sequence reset (param2 1)
	send(2003, {1.f, 1.f});
	// Half an interval is enough, since switching on shoots without waiting for the first 200 ms
	// to pass.
	wait(100000);
	ASSERT_GT(shots().size(), at_off);
	// _shots still holds the earlier shots, so index at_off is the first one after the restart.
	EXPECT_EQ(shots()[at_off].seq, 0u);
}

TEST_F(CameraTriggerTest, DistanceModeShootsAtOnceThenEveryTriggerDistance)
{
	struct Case {
		int mode;
		float distance;
		bool by_command;
	} cases[] = {{3, 10.f, false}, {4, 7.f, true}};

	for (const Case &c : cases) {
		SCOPED_TRACE("mode " + std::to_string(c.mode));
		// Both modes run in one case, so the second needs a stopped driver and an empty shot list.
		restart_hardware();
		param_test::set_float("TRIG_DISTANCE", 10.f);
		start(c.mode, 3);
		const hrt_abstime origin = hrt_absolute_time();

		if (c.by_command) {
			// About 5 m of flight with valid positions and no shot shows that mode 4 needs the
			// command. The command's 7 m then replaces the 10 m set above.
			fly_north(origin, 1000000);
			EXPECT_TRUE(shots().empty()) << "mode 4 waits for the command";
			EXPECT_EQ(send(206, {c.distance}).result, vehicle_command_ack_s::VEHICLE_CMD_RESULT_ACCEPTED);
			EXPECT_FLOAT_EQ(param_test::get_float("TRIG_DISTANCE"), c.distance);
		}

		const float first = kSpeed * float(hrt_absolute_time() - origin) * 1e-6f;
		fly_north(origin, 9000000);
		std::vector<float> north = shot_north(origin);
		ASSERT_GE(north.size(), 4u);
		// 0.35 m is what 5 m/s covers in one 50 ms check plus one 20 ms position step: 0.25 m +
		// 0.1 m.
		EXPECT_NEAR(north[0], first, 0.35f) << "the first valid position is shot at once";

		// The lower bound allows for a position up to 20 ms old, 0.1 m; the upper one adds the 50
		// ms between checks, 0.25 m. Each has 0.01 m to spare.
		for (size_t i = 1; i < north.size(); i++) {
			// checked every 50 ms: up to 0.25 m past the distance at 5 m/s
			EXPECT_GE(north[i] - north[i - 1], c.distance - 0.11f) << i;
			EXPECT_LE(north[i] - north[i - 1], c.distance + 0.36f) << i;
		}

		// 9 s at 5 m/s is 45 m. At 10 m that gives 4 full distances and the first shot, 5 in all;
		// at 7 m it gives 6 and the first, 7 in all.
		EXPECT_EQ(north.size(), size_t(45.f / c.distance) + 1);

		// param1 0 pauses, -1 disables
		send(206, {0.f});
		const size_t paused = shots().size();
		// 3 s is 15 m, more than either distance, so a driver that was not paused would shoot.
		fly_north(origin, 3000000);
		EXPECT_EQ(shots().size(), paused);
	}
}

TEST_F(CameraTriggerTest, DigicamControlShootsTestShotsWithoutARecord)
{
	// Active high makes the probe's high time the shutter time itself.
	param_test::set_int("TRIG_POLARITY", 1);
	param_test::set_float("TRIG_ACT_TIME", 25.f);
	param_test::set_float("TRIG_MIN_INTERVA", 300.f);
	start(1, 1);

	// param5 = 1 shoots, and param7 = 1 makes it a test shot.
	EXPECT_EQ(send(203, {0.f, 0.f, 0.f, 0.f, 1.f, 0.f, 1.f}).result, vehicle_command_ack_s::VEHICLE_CMD_RESULT_ACCEPTED);
	wait(30000);
	kav::chip::PinProbe p;
	ASSERT_TRUE(kav::chip::pin_probe(kAux5, p)) << "the shutter fired";
	EXPECT_EQ(p.pulses, 1u);
	EXPECT_NEAR(p.high_us, 25000.0, 1.0);
	EXPECT_TRUE(shots().empty()) << "a test shot is not published";

	// within TRIG_MIN_INTERVA of the last shot: temporarily rejected
	EXPECT_EQ(send(203, {0.f, 0.f, 0.f, 0.f, 1.f}).result, vehicle_command_ack_s::VEHICLE_CMD_RESULT_TEMPORARILY_REJECTED);
	wait(300000);
	EXPECT_EQ(send(203, {0.f, 0.f, 0.f, 0.f, 1.f}).result, vehicle_command_ack_s::VEHICLE_CMD_RESULT_ACCEPTED);
	// The test shot held off the next one for 300 ms but used up no sequence number, so the first
	// published shot is 0.
	ASSERT_EQ(shots().size(), 1u);
	EXPECT_EQ(shots()[0].seq, 0u);
}

TEST_F(CameraTriggerTest, CommandsElsewhereAreIgnoredAndBadFieldsDenied)
{
	start(4, 3);
	// 255 is the value send() leaves when nothing answers.
	EXPECT_EQ(send(206, {10.f}, 2).result, 255) << "for system 2: not answered";
	EXPECT_FLOAT_EQ(param_test::get_float("TRIG_DISTANCE"), 25.f);

	const struct {
		uint32_t cmd;
		std::vector<float> params;
	} bad[] = {
		{206, {NAN}}, {206, {INFINITY}}, {206, {5.f, NAN}}, {2003, {1.f, NAN}}, {2003, {1e9f}},
		{203, {0.f, 0.f, 0.f, 0.f, NAN}}, {214, {NAN}}, {260, {10.f, 0.f, 0.f, 3.f, NAN}},
	};

	// Some entries pair a bad field with good ones, such as 5 m with a NAN. The checks after the
	// loop show that nothing of such a command is taken over: the distance is still 25 m and the
	// trigger still disabled.
	for (const auto &b : bad) {
		EXPECT_EQ(send(b.cmd, b.params).result, vehicle_command_ack_s::VEHICLE_CMD_RESULT_DENIED) << b.cmd;
	}

	std::string out;
	command("status", &out);
	EXPECT_TRUE(contains(out, "trigger enabled : disabled")) << out;
	EXPECT_FLOAT_EQ(param_test::get_float("TRIG_DISTANCE"), 25.f);
	EXPECT_TRUE(shots().empty());
}

TEST_F(CameraTriggerTest, ObliqueSurveyCyclesTheMountRoll)
{
	start(4, 3);
	vIDI::Subscription mount{ORB_ID(vehicle_command)};
	// 10 m between shots, at least 100 ms apart, 3 poses 30 degrees of roll apart, at a pitch of
	// -60 degrees.
	EXPECT_EQ(send(260, {10.f, 0.f, 100.f, 3.f, 30.f, -60.f}).result, vehicle_command_ack_s::VEHICLE_CMD_RESULT_ACCEPTED);
	EXPECT_FLOAT_EQ(param_test::get_float("TRIG_MIN_INTERVA"), 100.f);
	vehicle_command_s skipped;

	// Drops what is already on the topic, such as the survey command itself, so that rolls starts
	// with the flight.
	while (mount.update(&skipped)) {}

	std::vector<float> rolls;
	const hrt_abstime t0 = hrt_absolute_time();

	while (hrt_absolute_time() - t0 < 9000000) {
		// Flies in steps of 20 ms so that the mount commands are read as they come. t0 stays the
		// origin, which keeps the path continuous; 45 m at 10 m gives enough shots for a full
		// cycle.
		fly_north(t0, 20000);
		vehicle_command_s c;

		while (mount.update(&c)) {
			if (c.command == 205) {
				EXPECT_FLOAT_EQ(c.param1, -60.f);
				EXPECT_FLOAT_EQ(c.param7, 2.f);
				rolls.push_back(c.param2);
			}
		}
	}

	ASSERT_GE(rolls.size(), 4u);
	// Three poses go centre, one side, other side, and the fourth shot starts over at 0.
	const float expected[] = {0.f, 30.f, -30.f, 0.f};

	for (size_t i = 0; i < 4; i++) {
		EXPECT_FLOAT_EQ(rolls[i], expected[i]) << i;
	}
}

TEST_F(CameraTriggerTest, InterfacePulsesOnThePins)
{
	// per interface, on AUX 5 and 6 (both trigger outputs): the pulse (us) or level idle, while shooting
	// and after; Seagull: AUX 5 power and keep-alive, AUX 6 shutter
	struct Case {
		const char *what;
		int interface;
		int polarity;
		double idle, shoot5, shoot6, after;
	} cases[] = {
		{"PWM", 4, 0, 1500.0, 1900.0, 1900.0, 1500.0},
		{"GPIO active high", 1, 1, 0.0, 1.0, 1.0, 0.0},
		{"GPIO active low", 1, 0, 1.0, 0.0, 0.0, 1.0},
		{"Seagull", 2, 0, 900.0, 1500.0, 1700.0, 1500.0},
	};

	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		restart_hardware();
		// Seagull needs a pair of outputs, so output 6 joins output 5 for all the interfaces here.
		param_test::set_int("PWM_AUX_FUNC6", 2000);
		param_test::set_int("TRIG_POLARITY", c.polarity);
		start(1, c.interface);
		wait(100000);
		const bool gpio = c.interface == 1;
		// a pin's pulse width, or its level on a GPIO
		auto on = [gpio](uint32_t pin) {
			kav::chip::PinProbe p;
			// A pin without a measured pulse gives -1, which matches none of the expected values.
			return gpio ? double(kav::chip::gpio_level(pin)) : (kav::chip::pin_probe(pin, p) ? p.high_us : -1.0);
		};
		EXPECT_NEAR(on(kAux5), c.idle, 0.5) << "idle";
		EXPECT_NEAR(on(kAux6), c.idle, 0.5) << "idle";

		// the Seagull camera is switched on by the first shot's power pulse and shoots 3 s later
		send(203, {0.f, 0.f, 0.f, 0.f, 1.f});

		if (c.interface == 2) {
			wait(100000);
			EXPECT_NEAR(on(kAux5), 1900.0, 0.5) << "power pulse";
			EXPECT_NEAR(on(kAux6), 1500.0, 0.5) << "power pulse";
			// With the 100 ms above this comes to 2.9 s, just short of the 3 s power-on delay. The
			// 110 ms below then go past it, into the shot.
			wait(2800000);
			EXPECT_TRUE(shots().empty()) << "not before the camera is on";
			wait(110000);
		}

		if (!gpio) {
			// A new width can be measured only when a whole pulse has gone out, and the period is
			// 20 ms.
			wait(25000);   // the next pulse of the 50 Hz output
		}

		EXPECT_NEAR(on(kAux5), c.shoot5, 0.5) << "shooting";
		EXPECT_NEAR(on(kAux6), c.shoot6, 0.5) << "shooting";
		// Well past the 40 ms activation time, so the shutter is released again.
		wait(100000);
		EXPECT_NEAR(on(kAux5), c.after, 0.5) << "after";
		EXPECT_NEAR(on(kAux6), c.after, 0.5) << "after";
		EXPECT_EQ(shots().size(), 1u);

		// Checked for active high only: an active low pin idles high, and its high time is not the
		// shutter pulse.
		if (c.interface == 1 && c.polarity == 1) {
			kav::chip::PinProbe p;
			ASSERT_TRUE(kav::chip::pin_probe(kAux5, p));
			EXPECT_EQ(p.pulses, 1u);
			EXPECT_NEAR(p.high_us, 40000.0, 1.0) << "TRIG_ACT_TIME";
		}
	}
}

TEST_F(CameraTriggerTest, VerbsAndTexts)
{
	std::string out;
	EXPECT_NE(command("status", &out), 0);
	EXPECT_TRUE(contains(out, "not running")) << out;
	EXPECT_NE(command("bogus", &out), 0);
	EXPECT_TRUE(contains(out, "usage: camera_trigger")) << out;
	// The failed start must leave nothing behind, as the next start in this case has to succeed.
	param_test::set_int("TRIG_INTERFACE", 7);
	EXPECT_NE(command("start", &out), 0);
	EXPECT_TRUE(contains(out, "unknown camera interface mode: 7")) << out;
	EXPECT_TRUE(contains(out, "failed to start camera trigger")) << out;

	start(4, 1);
	EXPECT_EQ(command("start", &out), 0);
	EXPECT_TRUE(contains(out, "already running")) << out;
	command("status", &out);
	EXPECT_TRUE(contains(out, "distance : 25.00 [m]")) << out;
	EXPECT_TRUE(contains(out, "GPIO trigger mode, pins enabled: [5], polarity : ACTIVE_LOW")) << out;

	// test: a one-shot to the vehicle's own ids
	param_test::set_int("MAV_SYS_ID", 7);
	// Restarts the driver under system id 7; the test verb reads the id afresh at each call.
	command("stop");
	start(4, 3);
	vIDI::Subscription cmds{ORB_ID(vehicle_command)};
	EXPECT_EQ(command("test"), 0);
	vehicle_command_s c{};
	ASSERT_TRUE(cmds.update(&c));
	EXPECT_EQ(c.command, 203u);
	EXPECT_EQ(c.target_system, 7);
	EXPECT_EQ(c.target_component, 1);
	// Two rounds of the driver, which must accept the command as addressed to it and shoot.
	wait(100000);
	EXPECT_EQ(shots().size(), 1u);
}

} // namespace
