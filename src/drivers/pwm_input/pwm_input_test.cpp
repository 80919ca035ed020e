// pwm_input on the simulated TIM4: a PWM source on AUX 5 measured to the microsecond, over-captures
// counted and carried by the next good pulse, start and stop, a channel held by another mode.

#include <gtest/gtest.h>

#include "pwm_input.h"

#include <chip/stm32_gpio.h>
#include <driver_test_helpers.h>
#include <kav_arch/io_timer.h>
#include <kav_chip/timer_model.h>
#include <kav_devices/sim_pwm_source.h>
#include <kav_host/lockstep.h>
#include <kav_os/kav_os.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <vidi/Subscription.hpp>

#include <string>
#include <vector>

extern "C" int pwm_input_main(int argc, char *argv[]);

using driver_test::contains;

namespace
{

constexpr uint32_t kPin = GPIO_PORTD | GPIO_PIN13;   // AUX 5
constexpr unsigned kAux5 = 4;

int command(const std::string &line, std::string *out = nullptr)
{
	return driver_test::command(pwm_input_main, "pwm_input", line, out);
}

class PwmInputTest : public testing::Test
{
protected:
	static void SetUpTestSuite() { param_test::start(); }

	void TearDown() override
	{
		_source.set(0, 0);
		command("stop");
		driver_test::release_topics({ORB_ID(pwm_input)});
	}

	std::string status()
	{
		std::string out;
		driver_test::LogLines lines;
		command("status", &out);
		return out + lines.text();
	}

	kav::devices::SimPwmSource _source{kPin};
};

TEST_F(PwmInputTest, MeasuresPeriodAndWidthOfEveryPulse)
{
	std::string out;
	ASSERT_EQ(command("start", &out), 0) << out;
	vIDI::Subscription sub{ORB_ID(pwm_input)};
	pwm_input_s p{};
	EXPECT_TRUE(sub.update(&p));   // the empty record of the start
	EXPECT_EQ(p.timestamp, 0u);

	_source.set(1500, 20000);
	kav_usleep(105000);   // five pulses; the first rising edge starts the first period
	std::vector<pwm_input_s> seen;

	for (int i = 0; i < 10; i++) {
		kav_usleep(20000);

		if (sub.update(&p)) {
			seen.push_back(p);
		}
	}

	ASSERT_EQ(seen.size(), 10u);

	for (const pwm_input_s &s : seen) {
		EXPECT_EQ(s.period, 20000u);
		EXPECT_EQ(s.pulse_width, 1500u);
		EXPECT_EQ(s.error_count, 0u);
	}

	EXPECT_EQ(seen[1].timestamp - seen[0].timestamp, 20000u);
	const std::string text = status();
	EXPECT_TRUE(contains(text, "period=20000 width=1500")) << text;

	// another signal, and the longest period the 16-bit counter holds
	_source.set(2000, 65535);
	kav_usleep(200000);
	ASSERT_TRUE(sub.update(&p));
	EXPECT_EQ(p.period, 65535u);
	EXPECT_EQ(p.pulse_width, 2000u);
}

// Edges driven within one hand-over (rising: true), then 100 us for the interrupt.
void edges(std::initializer_list<bool> rising)
{
	{
		kav::host::BigLockGuard lk(kav::host::big_lock());

		for (bool r : rising) {
			kav::chip::timer_pin_edge_locked(kPin, r);
		}
	}
	kav_usleep(100);
}

TEST_F(PwmInputTest, OverCapturesAreCountedAndCarriedByTheNextPulse)
{
	struct Case {
		const char *what;
		std::vector<std::vector<bool>> groups;
		uint64_t errors_after;
	} cases[] = {
		{"a clean pulse", {{true}, {false}, {true}}, 0},
		{"two rising edges before the interrupt", {{true, true}}, 1},
		{"two falling edges between rising ones", {{true}, {false}, {false}, {true}}, 2},
	};

	ASSERT_EQ(command("start"), 0);
	vIDI::Subscription sub{ORB_ID(pwm_input)};

	for (const Case &c : cases) {
		pwm_input_s p{};
		sub.update(&p);

		for (const std::vector<bool> &g : c.groups) {
			kav::host::BigLockGuard lk(kav::host::big_lock());

			for (bool r : g) {
				kav::chip::timer_pin_edge_locked(kPin, r);
			}

			lk.unlock();
			kav_usleep(100);
		}

		// then a good pulse: 300 us high in 1000 us
		edges({true});
		kav_usleep(200);
		edges({false});
		kav_usleep(600);
		edges({true});
		ASSERT_TRUE(sub.update(&p)) << c.what;
		EXPECT_EQ(p.period, 1000u) << c.what;
		EXPECT_EQ(p.pulse_width, 300u) << c.what;
		EXPECT_EQ(p.error_count, c.errors_after) << c.what;
	}
}

TEST_F(PwmInputTest, StartStopAndAChannelHeldElsewhere)
{
	ASSERT_EQ(command("start"), 0);
	EXPECT_NE(command("start"), 0);
	EXPECT_TRUE(contains(status(), "count=0 period=0 width=0"));
	EXPECT_EQ(command("stop"), 0);
	EXPECT_EQ(io_timer_get_channel_mode(kAux5), IOTimerChanMode_NotUsed);

	// stopped: no interrupt publishes
	vIDI::Subscription sub{ORB_ID(pwm_input)};
	pwm_input_s p{};
	sub.update(&p);
	_source.set(1000, 5000);
	kav_usleep(50000);
	EXPECT_FALSE(sub.update(&p));
	_source.set(0, 0);

	ASSERT_EQ(io_timer_allocate_channel(kAux5, IOTimerChanMode_PWMOut), 0);
	driver_test::LogLines lines;
	EXPECT_NE(command("start"), 0);
	EXPECT_TRUE(contains(lines.text(), "timer/channel alloc failed (0 -16)")) << lines.text();
	io_timer_unallocate_channel(kAux5);

	std::string out;
	EXPECT_NE(command("restart", &out), 0);
	ASSERT_EQ(command("start"), 0);   // and again after all
}

} // namespace
