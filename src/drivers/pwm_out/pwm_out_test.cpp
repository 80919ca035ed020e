// pwm_out on the simulated timers: the pulse of each channel, judged on its pin, disarmed, armed
// (motor, reversed servo, servo about its centre, constant, stopped motor, rounding to the nearest
// microsecond) and in termination (fixed and default failsafe values); no pulse on an unused channel.

#include <gtest/gtest.h>

#include <kav_arch/io_timer.h>

#include <chip/stm32_gpio.h>
#include <drivers/drv_hrt.h>
#include <kav_chip/timer_model.h>
#include <kav_os/kav_os.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <vidi/Publication.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/topics/actuator_armed.h>
#include <vidi/topics/actuator_motors.h>
#include <vidi/topics/actuator_outputs.h>
#include <vidi/topics/actuator_servos.h>

#include <cmath>
#include <functional>
#include <string>

extern "C" int pwm_out_main(int argc, char *argv[]);

namespace
{

// AUX 1-4 on TIM1 channels 4..1, AUX 5-6 on TIM4 channels 2 and 3
constexpr uint32_t kPins[6] = {GPIO_PORTE | GPIO_PIN14, GPIO_PORTE | GPIO_PIN13, GPIO_PORTE | GPIO_PIN11,
			       GPIO_PORTE | GPIO_PIN9, GPIO_PORTD | GPIO_PIN13, GPIO_PORTD | GPIO_PIN14
			      };

int run(const char *verb)
{
	std::string name = "pwm_out";
	std::string arg = verb;
	char *argv[] = {name.data(), arg.data(), nullptr};
	return pwm_out_main(2, argv);
}

void setChannel(int n, const char *kind, int32_t value)
{
	ASSERT_EQ(param_test::set_int(("PWM_AUX_" + std::string(kind) + std::to_string(n)).c_str(), value), 0);
}

} // namespace

class PwmOutTest : public testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		hrt_init();
		param_test::start();
		param_control_autosave(false);
	}

	void SetUp() override
	{
		io_timer_reset();
		kav::chip::pin_probe_reset();
	}

	void TearDown() override
	{
		param_test::capture([] { run("stop"); });
		publishArmed(false, false);
		param_test::reset_store();
	}

	void publishArmed(bool armed, bool termination)
	{
		actuator_armed_s a{};
		a.timestamp = hrt_absolute_time();
		a.armed = armed;
		a.termination = termination;
		_armed_pub.publish(a);
	}

	// Setpoints every 4 ms for the given time; each() after every one.
	void fly(float motor1, float motor2, float servo1, float servo2, hrt_abstime duration,
		 const std::function<void()> &each = [] {})
	{
		const hrt_abstime end = hrt_absolute_time() + duration;

		while (hrt_absolute_time() < end) {
			actuator_motors_s m{};
			m.timestamp = m.timestamp_sample = hrt_absolute_time();

			for (float &c : m.control) { c = NAN; }

			m.control[0] = motor1;
			m.control[1] = motor2;
			_motors_pub.publish(m);
			actuator_servos_s s{};
			s.timestamp = hrt_absolute_time();

			for (float &c : s.control) { c = NAN; }

			s.control[0] = servo1;
			s.control[1] = servo2;
			_servos_pub.publish(s);
			kav_usleep(4000);
			each();
		}
	}

	// The pulse widths now; 0 for a pin that never pulsed.
	void expectPulses(const double (&expected)[6], const char *phase)
	{
		for (int i = 0; i < 6; i++) {
			kav::chip::PinProbe p;
			const bool pulsed = kav::chip::pin_probe(kPins[i], p);
			EXPECT_NEAR(pulsed ? p.high_us : 0.0, expected[i], 0.01) << phase << ": AUX " << i + 1;
		}
	}

	vIDI::Publication<actuator_armed_s> _armed_pub{ORB_ID(actuator_armed)};
	vIDI::Publication<actuator_motors_s> _motors_pub{ORB_ID(actuator_motors)};
	vIDI::Publication<actuator_servos_s> _servos_pub{ORB_ID(actuator_servos)};
};

TEST_F(PwmOutTest, PulsesDisarmedArmedAndInTermination)
{
	// per channel: function, then the values that differ from the defaults (0: default)
	const struct {
		int32_t func, dis, min, max, cent, fail;
	} channels[6] = {
		{101, 0, 1100, 1900, 0, 1234},   // motor 1 with a fixed failsafe value
		{201, 1500, 0, 0, 0, 0},         // servo 1, reversed below, without a centre
		{0, 0, 0, 0, 0, 0},              // unused
		{102, 950, 0, 0, 0, 0},          // motor 2
		{202, 1450, 0, 0, 1400, 0},      // servo 2 about its centre
		{2, 0, 0, 1800, 0, 0},           // constant maximum
	};
	const char *kinds[] = {"FUNC", "DIS", "MIN", "MAX", "CENT", "FAIL"};

	for (int n = 0; n < 6; n++) {
		const int32_t values[] = {channels[n].func, channels[n].dis, channels[n].min, channels[n].max, channels[n].cent,
					  channels[n].fail
					 };

		for (int k = 0; k < 6; k++) {
			if (k == 0 || values[k] != 0) { setChannel(n + 1, kinds[k], values[k]); }
		}
	}

	ASSERT_EQ(param_test::set_int("PWM_AUX_REV", 0x2), 0);

	ASSERT_EQ(param_test::capture([] { EXPECT_EQ(run("start"), 0); }).find("ERROR"), std::string::npos);
	publishArmed(false, false);
	fly(0.5f, 0.5f, 0.5f, 0.5f, 300000);
	expectPulses({1000.0, 1500.0, 0.0, 950.0, 1450.0, 1000.0}, "disarmed");

	// armed: during the 500 ms ramp each pulse is the published output rounded to the nearest microsecond
	publishArmed(true, false);
	vIDI::Subscription outputs_sub{ORB_ID(actuator_outputs)};
	int ramp_checked = 0;
	int rounded_up = 0;
	fly(0.300875f, -0.1f, 0.2508f, 0.5f, 700000, [&] {
		actuator_outputs_s out{};
		kav::chip::PinProbe p;

		if (outputs_sub.copy(&out) && kav::chip::pin_probe(kPins[0], p) && out.output[0] > 1000.5f && out.output[0] < 1340.f) {
			EXPECT_NEAR(p.high_us, std::round(double(out.output[0])), 0.01) << out.output[0];
			ramp_checked++;
			rounded_up += std::round(out.output[0]) > std::floor(out.output[0]) ? 1 : 0;
		}
	});
	EXPECT_GT(ramp_checked, 80);
	EXPECT_GT(rounded_up, 10);
	// past the ramp:
	// motor 1: 1100 + 800 x 0.300875 = 1340.7 -> 1341; reversed servo: 1500 - 500 x 0.2508 = 1374.6 -> 1375;
	// motor 2 below 0: stopped, disarmed; servo 2 above the centre: 1400 + 600 x 0.5 = 1700
	expectPulses({1341.0, 1375.0, 0.0, 950.0, 1700.0, 1800.0}, "armed");

	// below the centre: 1400 - 400 x 0.25 = 1300; 0 maps to the motor's minimum
	fly(0.f, 0.f, -1.5f, -0.25f, 100000);
	expectPulses({1100.0, 2000.0, 0.0, 1000.0, 1300.0, 1800.0}, "armed, second setpoint");

	// termination: the fixed failsafe value, the servos' centres, motor 2 disarmed, the constant at its maximum
	publishArmed(true, true);
	fly(0.8f, 0.8f, 0.8f, 0.8f, 100000);
	expectPulses({1234.0, 1500.0, 0.0, 950.0, 1400.0, 1800.0}, "termination");
}
