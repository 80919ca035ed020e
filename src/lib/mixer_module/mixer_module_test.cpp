// Mixing-output layer: channel mapping, arming ramp, termination, kill, disabled channels, function
// changes while armed, the set-actuator command's addressing, and the actuator test.

#include <gtest/gtest.h>

#include "mixer_module.hpp"

#include <drivers/drv_hrt.h>
#include <kav_os/time.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <vidi/Publication.hpp>
#include <vidi/topics/actuator_motors.h>
#include <vidi/topics/actuator_servos.h>
#include <vidi/topics/actuator_test.h>
#include <vidi/topics/vehicle_command.h>

#include <atomic>
#include <cmath>
#include <string>

namespace
{

class TestOutput : public OutputModuleInterface
{
public:
	TestOutput() : OutputModuleInterface("test_output", kav::wq_configurations::hp_default) {}

	bool updateOutputs(float outputs[MAX_ACTUATORS], unsigned num_outputs, unsigned) override
	{
		for (unsigned i = 0; i < num_outputs; i++) { values[i] = outputs[i]; }

		sent++;
		return true;
	}

	void Run() override {}

	MixingOutput mixing{"PWM_AUX", 6, *this, MixingOutput::SchedulingPolicy::Disabled, true, true};
	float values[MAX_ACTUATORS] {};
	int sent{0};
};

// An output stage that the layer schedules itself, as the drivers run.
class ScheduledOutput : public OutputModuleInterface
{
public:
	ScheduledOutput() : OutputModuleInterface("test_scheduled", kav::wq_configurations::hp_default) {}

	bool updateOutputs(float *, unsigned, unsigned) override { return true; }

	void Run() override
	{
		runs++;
		mixing.update();
		mixing.updateSubscriptions(true);
	}

	MixingOutput mixing{"PWM_AUX", 6, *this, MixingOutput::SchedulingPolicy::Auto, false, true};
	std::atomic<int> runs{0};
};

void setFunc(int channel, int function)
{
	param_test::set_int(("PWM_AUX_FUNC" + std::to_string(channel)).c_str(), function);
}

} // namespace

class MixerModuleTest : public testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		param_test::start();
		param_control_autosave(false);
	}

	void TearDown() override
	{
		delete _out;
		param_test::reset_store();
	}

	// Output stage with the channel functions of the parameters, rebuilt and run once.
	TestOutput &output()
	{
		_out = new TestOutput();
		_out->mixing.updateSubscriptions(false);
		cycle();
		return *_out;
	}

	void cycle() { _out->mixing.update(); }

	// Arms and runs past the 500 ms ramp.
	void armAndSettle()
	{
		arm(true);
		cycle();
		kav_usleep(510000);
		cycle();
	}

	void arm(bool armed, bool kill = false, bool termination = false, bool prearmed = false)
	{
		actuator_armed_s a{};
		a.timestamp = hrt_absolute_time();
		a.armed = armed;
		a.kill = kill;
		a.termination = termination;
		a.prearmed = prearmed;
		_armed_pub.publish(a);
	}

	void motors(float m0, float m1 = NAN)
	{
		actuator_motors_s m{};
		m.timestamp = m.timestamp_sample = hrt_absolute_time();

		for (float &c : m.control) { c = NAN; }

		m.control[0] = m0;
		m.control[1] = m1;
		_motors_pub.publish(m);
	}

	void servos(float s0)
	{
		actuator_servos_s s{};
		s.timestamp = hrt_absolute_time();

		for (float &c : s.control) { c = NAN; }

		s.control[0] = s0;
		_servos_pub.publish(s);
	}

	TestOutput *_out{nullptr};
	vIDI::Publication<actuator_armed_s> _armed_pub{ORB_ID(actuator_armed)};
	vIDI::Publication<actuator_motors_s> _motors_pub{ORB_ID(actuator_motors)};
	vIDI::Publication<actuator_servos_s> _servos_pub{ORB_ID(actuator_servos)};
	vIDI::Publication<actuator_test_s> _test_pub{ORB_ID(actuator_test)};
	vIDI::Publication<vehicle_command_s> _command_pub{ORB_ID(vehicle_command)};
};

TEST_F(MixerModuleTest, MotorMappingAndRampAfterArming)
{
	setFunc(1, 101);
	setFunc(2, 102);
	TestOutput &out = output();
	EXPECT_FLOAT_EQ(out.values[0], 1000.f);   // no setpoint yet: disarmed

	motors(0.5f, 0.f);
	arm(true);
	cycle();
	EXPECT_FLOAT_EQ(out.values[0], 1000.f);   // ramp starts at the disarmed value
	kav_usleep(250000);
	cycle();
	EXPECT_NEAR(out.values[0], 1250.f, 3.f);  // half way to 1500 after 250 ms
	kav_usleep(200000);
	cycle();
	EXPECT_NEAR(out.values[0], 1450.f, 3.f);  // 90 % after 450 ms: still ramping
	kav_usleep(60000);
	cycle();
	EXPECT_FLOAT_EQ(out.values[0], 1500.f);
	EXPECT_FLOAT_EQ(out.values[1], 1000.f);   // 0 maps to the minimum

	motors(-0.1f, NAN);
	cycle();
	EXPECT_FLOAT_EQ(out.values[0], 1000.f);   // negative: stopped, disarmed value
	EXPECT_FLOAT_EQ(out.values[1], 1000.f);

	arm(false);
	motors(0.5f, 0.5f);
	cycle();
	EXPECT_FLOAT_EQ(out.values[0], 1000.f);
}

TEST_F(MixerModuleTest, ThrustModelReversibleMotorsAndEscCalibration)
{
	setFunc(1, 101);
	setFunc(2, 102);
	param_test::set_int("PWM_AUX_MIN2", 1100);
	param_test::set_int("PWM_AUX_MAX1", 1900);
	param_test::set_float("THR_MDL_FAC", 1.f);   // thrust grows with the square of the command
	TestOutput &out = output();
	actuator_motors_s m{};
	m.timestamp = hrt_absolute_time();

	for (float &c : m.control) { c = NAN; }

	m.control[0] = 0.25f;   // a quarter of the thrust: half the command
	m.control[1] = -0.25f;  // reversible motor: the negative branch of the model
	m.reversible_flags = 0x2;
	_motors_pub.publish(m);
	armAndSettle();
	EXPECT_FLOAT_EQ(out.values[0], 1450.f);   // 1000..1900
	EXPECT_FLOAT_EQ(out.values[1], 1325.f);   // 1100..2000
	EXPECT_EQ(out.mixing.reversibleOutputs(), 0x2u);

	// ESC calibration: values at the channel limits go out as 1000 and 2000 (here the limits are moved).
	actuator_armed_s a{};
	a.timestamp = hrt_absolute_time();
	a.armed = true;
	a.in_esc_calibration_mode = true;
	_armed_pub.publish(a);
	m.control[0] = 1.f;
	m.control[1] = -1.f;
	_motors_pub.publish(m);
	cycle();
	EXPECT_FLOAT_EQ(out.values[0], 2000.f);
	EXPECT_FLOAT_EQ(out.values[1], 1000.f);
	// one microsecond off a limit is not at it
	m.control[0] = 0.9977f;    // 1899 with the thrust model
	m.control[1] = -0.9955f;   // 1101
	_motors_pub.publish(m);
	cycle();
	EXPECT_FLOAT_EQ(out.values[0], 1899.f);
	EXPECT_FLOAT_EQ(out.values[1], 1101.f);
}

TEST_F(MixerModuleTest, ChannelValueMapping)
{
	struct Case {
		int func;
		int min, max, center;
		float value;
		float expected;
	};
	const Case cases[] {
		{201, 1000, 2000, 1400, 0.f, 1400.f},
		{201, 1000, 2000, 1400, -0.5f, 1200.f},
		{201, 1000, 2000, 1400, 0.5f, 1700.f},
		{201, 1000, 2000, -1, 0.f, 1500.f},
		{201, 1900, 1100, -1, -1.f, 1100.f},     // minimum above maximum: swapped
		{201, 1000, 2000, -1, 2.f, 2000.f},
		{201, 1000, 2000, -1, NAN, 1000.f},      // NaN: disarmed
	};

	for (const Case &c : cases) {
		setFunc(1, c.func);
		param_test::set_int("PWM_AUX_MIN1", c.min);
		param_test::set_int("PWM_AUX_MAX1", c.max);
		param_test::set_int("PWM_AUX_CENT1", c.center);
		TestOutput &out = output();
		servos(c.value);
		armAndSettle();
		EXPECT_FLOAT_EQ(out.values[0], c.expected) << c.value << " centre " << c.center;
		delete _out;
		_out = nullptr;
	}
}

TEST_F(MixerModuleTest, TerminationKillAndReversal)
{
	setFunc(1, 101);
	setFunc(2, 201);
	param_test::set_int("PWM_AUX_FAIL3", 1800);
	setFunc(3, 202);
	param_test::set_int("PWM_AUX_REV", 0x2);
	TestOutput &out = output();
	motors(1.f);
	servos(0.5f);
	armAndSettle();
	EXPECT_FLOAT_EQ(out.values[0], 2000.f);
	EXPECT_FLOAT_EQ(out.values[1], 1250.f);   // reversed servo

	arm(true, false, true);
	cycle();
	EXPECT_FLOAT_EQ(out.values[0], 1000.f);   // motor fails to disarmed
	EXPECT_FLOAT_EQ(out.values[1], 1500.f);   // servo to its centre
	EXPECT_FLOAT_EQ(out.values[2], 1800.f);   // fixed failsafe value

	arm(true, true);
	cycle();
	EXPECT_FLOAT_EQ(out.values[1], 1000.f);   // kill: disarmed
}

TEST_F(MixerModuleTest, DisabledChannelsSendOnceAndUnknownFunctionsAreDisabled)
{
	setFunc(1, 2000);    // camera trigger: no provider here
	setFunc(2, 999);
	TestOutput &out = output();
	EXPECT_EQ(out.sent, 1);
	EXPECT_FALSE(out.mixing.isFunctionSet(0));
	EXPECT_FALSE(out.mixing.isFunctionSet(1));
	cycle();
	cycle();
	EXPECT_EQ(out.sent, 1);
}

TEST_F(MixerModuleTest, FunctionChangeWaitsForDisarm)
{
	setFunc(1, 101);
	TestOutput &out = output();
	arm(true);
	cycle();
	setFunc(1, 201);
	out.mixing.updateParams();
	EXPECT_FALSE(out.mixing.updateSubscriptions(false));
	EXPECT_EQ(out.mixing.outputFunction(0), OutputFunction::Motor1);
	arm(false);
	cycle();
	EXPECT_TRUE(out.mixing.updateSubscriptions(false));
	EXPECT_EQ(out.mixing.outputFunction(0), OutputFunction::Servo1);
}

TEST_F(MixerModuleTest, SetActuatorCommandOnlyWhenAddressedHere)
{
	setFunc(1, 301);
	TestOutput &out = output();
	armAndSettle();

	struct Case {
		uint8_t system;
		uint8_t component;
		float value;
		float expected;
	};
	const Case cases[] {{0, 0, 0.5f, 1750.f}, {42, 0, -1.f, 1750.f}, {1, 1, -1.f, 1000.f}, {1, 190, 1.f, 1000.f}};

	for (const Case &c : cases) {
		vehicle_command_s cmd{};
		cmd.timestamp = hrt_absolute_time();
		cmd.command = 187;
		cmd.param1 = c.value;
		cmd.param2 = NAN;
		cmd.param5 = NAN;
		cmd.param6 = NAN;
		cmd.target_system = c.system;
		cmd.target_component = c.component;
		_command_pub.publish(cmd);
		cycle();
		EXPECT_FLOAT_EQ(out.values[0], c.expected) << int(c.system) << "/" << int(c.component);
	}
}

TEST_F(MixerModuleTest, ActuatorTest)
{
	setFunc(1, 101);
	setFunc(2, 102);
	setFunc(3, 201);
	TestOutput &out = output();

	auto request = [&](int function, float value, uint32_t timeout_ms, uint8_t action, hrt_abstime stamp) {
		actuator_test_s t{};
		t.timestamp = stamp;
		t.function = function;
		t.value = value;
		t.timeout_ms = timeout_ms;
		t.action = action;
		_test_pub.publish(t);
	};

	// Stale requests do nothing.
	kav_usleep(200000);
	request(102, 0.5f, 0, actuator_test_s::ACTION_DO_CONTROL, hrt_absolute_time() - 150000);
	cycle();
	EXPECT_FALSE(out.mixing.isActuatorTestRunning());

	request(102, 0.5f, 2000, actuator_test_s::ACTION_DO_CONTROL, hrt_absolute_time());
	cycle();
	EXPECT_TRUE(out.mixing.isActuatorTestRunning());
	kav_usleep(600000);   // ramped in like an arming
	cycle();
	EXPECT_FLOAT_EQ(out.values[1], 1500.f);
	EXPECT_FLOAT_EQ(out.values[0], 1000.f);

	request(201, -0.5f, 0, actuator_test_s::ACTION_DO_CONTROL, hrt_absolute_time());
	request(102, 0.f, 0, actuator_test_s::ACTION_RELEASE_CONTROL, hrt_absolute_time());
	cycle();
	EXPECT_FLOAT_EQ(out.values[1], 1000.f);   // released: disarmed
	EXPECT_FLOAT_EQ(out.values[2], 1250.f);
	EXPECT_TRUE(out.mixing.isActuatorTestRunning());

	// While armed the test does not move the outputs.
	motors(0.f, 0.f);
	armAndSettle();
	request(101, 1.f, 0, actuator_test_s::ACTION_DO_CONTROL, hrt_absolute_time());
	cycle();
	EXPECT_FLOAT_EQ(out.values[0], 1000.f);

	// The time-out ends it.
	arm(false);
	request(101, 0.3f, 100, actuator_test_s::ACTION_DO_CONTROL, hrt_absolute_time());
	cycle();
	kav_usleep(200000);
	cycle();
	EXPECT_FALSE(out.mixing.isActuatorTestRunning());
}

TEST_F(MixerModuleTest, SchedulingAndQueueSwitch)
{
	// Every channel disabled: the driver wakes every 300 ms.
	ScheduledOutput *idle = new ScheduledOutput();
	idle->ScheduleNow();
	kav_usleep(1000);
	const int start = idle->runs;
	kav_usleep(1000000);
	EXPECT_NEAR(idle->runs - start, 3, 1);
	std::string status = param_test::capture([&] { idle->mixing.printStatus(); });
	EXPECT_EQ(status.find("Switched to rate_ctrl work queue"), std::string::npos) << status;
	idle->ScheduleClear();
	idle->mixing.unregister();
	kav_usleep(1000);
	delete idle;

	// A motor channel moves the driver to rate_ctrl; it then runs on every motor setpoint.
	setFunc(1, 101);
	ScheduledOutput *driver = new ScheduledOutput();
	driver->ScheduleNow();
	kav_usleep(1000);
	status = param_test::capture([&] { driver->mixing.printStatus(); });
	EXPECT_NE(status.find("Switched to rate_ctrl work queue"), std::string::npos) << status;
	const int before = driver->runs;

	for (int i = 0; i < 10; i++) {
		motors(0.1f);
		kav_usleep(1250);
	}

	EXPECT_GE(driver->runs - before, 10);
	driver->ScheduleClear();
	driver->mixing.unregister();
	kav_usleep(1000);
	delete driver;
}
