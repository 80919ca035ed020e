// Timer I/O back-end on the simulated TIM1 and TIM4: allocation conflicts, rates, OneShot, enabling,
// the pulses the pins carry, and the latency of captured edges.

#include <gtest/gtest.h>

#include <kav_arch/input_capture.h>
#include <kav_arch/io_timer.h>
#include <kav_arch/pwm_servo.h>

#include <chip/regs.h>
#include <chip/stm32_gpio.h>
#include <chip/stm32h7_tim.h>
#include <drivers/drv_hrt.h>
#include <kav_chip/timer_model.h>
#include <kav_os/kav_os.h>

#include <cerrno>

namespace
{

constexpr uint32_t kAux1 = GPIO_PORTE | GPIO_PIN14;   // TIM1 channel 4
constexpr uint32_t kAux2 = GPIO_PORTE | GPIO_PIN13;
constexpr uint32_t kAux5 = GPIO_PORTD | GPIO_PIN13;   // TIM4 channel 2

kav::chip::PinProbe probe(uint32_t pin)
{
	kav::chip::PinProbe p;
	kav::chip::pin_probe(pin, p);
	return p;
}

uint32_t cr1(unsigned timer) { return getreg32(io_timers[timer].base + STM32_TIM_CR1_OFFSET); }

} // namespace

class IoTimerTest : public testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		static bool started = false;

		if (!started) {
			hrt_init();
			started = true;
		}
	}

	void SetUp() override
	{
		io_timer_reset();

		for (unsigned t = 0; t < MAX_IO_TIMERS; t++) {
			putreg32(0, io_timers[t].base + STM32_TIM_CR1_OFFSET);
			putreg32(0, io_timers[t].base + STM32_TIM_CCER_OFFSET);
		}

		kav::chip::pin_probe_reset();
	}
};

TEST_F(IoTimerTest, PwmPulsesOnThePins)
{
	ASSERT_EQ(up_pwm_servo_init(0x3f), 0x3f);
	ASSERT_EQ(up_pwm_servo_set_rate_group_update(0, 400), 0);
	ASSERT_EQ(up_pwm_servo_set_rate_group_update(1, 50), 0);
	up_pwm_servo_set(0, 1000);
	up_pwm_servo_set(1, 1500);
	up_pwm_servo_set(4, 1200);
	up_pwm_servo_arm(true, 0x3f);
	kav_usleep(100000);

	EXPECT_NEAR(probe(kAux1).period_us, 2500.0, 0.01);
	EXPECT_NEAR(probe(kAux1).high_us, 1000.0, 0.01);
	EXPECT_NEAR(probe(kAux2).high_us, 1500.0, 0.01);
	EXPECT_NEAR(probe(kAux5).period_us, 20000.0, 0.01);
	EXPECT_NEAR(probe(kAux5).high_us, 1200.0, 0.01);
	EXPECT_NEAR(probe(kAux1).pulses, 40.0, 1.0);

	// A new compare value takes effect at the next period (preload).
	up_pwm_servo_set(0, 1100);
	kav_usleep(5000);
	EXPECT_NEAR(probe(kAux1).high_us, 1100.0, 0.01);

	// A pin that leaves the timer's alternate function no longer follows it.
	stm32_configgpio(io_timer_channel_get_gpio_output(0));
	const uint32_t pulses = probe(kAux1).pulses;
	kav_usleep(10000);
	EXPECT_EQ(probe(kAux1).pulses, pulses);
}

TEST_F(IoTimerTest, AllocationConflicts)
{
	ASSERT_EQ(up_input_capture_set(1, Rising, 0, nullptr, nullptr), 0);
	EXPECT_EQ(io_timer_channel_init(1, IOTimerChanMode_PWMOut, nullptr, nullptr), -EBUSY);
	// Busy channels are left out of the servo mask silently: channel 1 captures, and channel 0's
	// timer belongs to capture.
	EXPECT_EQ(up_pwm_servo_init(0x3), 0);
	EXPECT_EQ(io_timer_get_channel_mode(0), IOTimerChanMode_NotUsed);
	EXPECT_EQ(up_pwm_servo_init(0x30), 0x30);
	// A timer claimed by PWM refuses DShot.
	EXPECT_EQ(io_timer_channel_init(5, IOTimerChanMode_Dshot, nullptr, nullptr), -EBUSY);
	EXPECT_EQ(io_timer_channel_init(6, IOTimerChanMode_PWMOut, nullptr, nullptr), -EINVAL);   // absent channel
	EXPECT_EQ(io_timer_channel_init(0, IOTimerChanMode_LED, nullptr, nullptr), -EINVAL);
	EXPECT_EQ(io_timer_set_enable(true, IOTimerChanMode_RPM, 0), -EINVAL);
}

TEST_F(IoTimerTest, RatesOneShotAndCounterStop)
{
	ASSERT_EQ(up_pwm_servo_init(0xf), 0xf);
	EXPECT_EQ(up_pwm_servo_set_rate_group_update(0, 10001), -ERANGE);
	EXPECT_EQ(up_pwm_servo_set_rate_group_update(2, 400), -1);
	ASSERT_EQ(up_pwm_servo_set_rate_group_update(0, 0), 0);   // OneShot
	EXPECT_EQ(up_pwm_servo_get_rate_group(0), 0xfu);
	EXPECT_EQ(io_timer_get_mode_channels(IOTimerChanMode_OneShot), 0xfu);

	up_pwm_servo_set(0, 1500);   // 0.125 us ticks
	up_pwm_servo_arm(true, 0xf);
	const uint32_t before = probe(kAux1).pulses;

	for (int i = 0; i < 5; i++) {
		up_pwm_update(0xf);
		kav_usleep(1250);
	}

	EXPECT_EQ(probe(kAux1).pulses - before, 5u);
	EXPECT_NEAR(probe(kAux1).high_us, 187.5, 0.01);

	// Back to PWM: the 1 MHz tick returns.
	ASSERT_EQ(up_pwm_servo_set_rate_group_update(0, 400), 0);
	EXPECT_EQ(getreg32(io_timers[0].base + STM32_TIM_PSC_OFFSET), 199u);
	up_pwm_servo_set(0, 1500);
	kav_usleep(10000);
	EXPECT_NEAR(probe(kAux1).high_us, 1500.0, 0.01);
	EXPECT_NEAR(probe(kAux1).period_us, 2500.0, 0.01);

	// Disabling the last enabled channel of a timer stops its counter.
	up_pwm_servo_arm(false, 0x7);
	EXPECT_NE(cr1(0) & TIM_CR1_CEN, 0u);
	up_pwm_servo_arm(false, 0x8);
	EXPECT_EQ(cr1(0) & TIM_CR1_CEN, 0u);
}

TEST_F(IoTimerTest, CaptureLatencyOfInjectedEdges)
{
	struct Seen {
		int count{0};
		hrt_abstime time{0};
	} seen;

	auto callback = [](void *context, uint32_t, hrt_abstime edge_time, uint32_t, uint32_t) {
		Seen *s = static_cast<Seen *>(context);
		s->count++;
		s->time = edge_time;
	};

	ASSERT_EQ(up_input_capture_set(4, Rising, 3, callback, &seen), 0);
	unsigned filter = 0;
	ASSERT_EQ(up_input_capture_get_filter(4, &filter), 0);
	EXPECT_EQ(filter, 3u);
	EXPECT_EQ(up_input_capture_set_filter(4, 16), -EINVAL);
	EXPECT_EQ(up_input_capture_set_filter(0, 1), -ENXIO);

	kav_usleep(1000);
	const hrt_abstime now = hrt_absolute_time();
	ASSERT_EQ(kav::chip::timer_inject_capture(4, 2, true, 37), 0);
	kav_usleep(10);
	EXPECT_EQ(seen.count, 1);
	EXPECT_NEAR(double(seen.time), double(now - 37), 1.0);

	input_capture_stats_t stats{};
	ASSERT_EQ(up_input_capture_get_stats(4, &stats, true), 0);
	EXPECT_EQ(stats.edges, 1u);
	EXPECT_NEAR(stats.latency, 37, 1);

	// A falling edge is not captured on a rising trigger; with both edges it is.
	kav::chip::timer_inject_capture(4, 2, false, 5);
	kav_usleep(10);
	EXPECT_EQ(seen.count, 1);
	ASSERT_EQ(up_input_capture_set_trigger(4, Both), 0);
	kav::chip::timer_inject_capture(4, 2, false, 5);
	kav_usleep(10);
	EXPECT_EQ(seen.count, 2);
}
