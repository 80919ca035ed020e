// GPIO model: levels of outputs, inputs and open-drain pins; edge interrupts on the interrupt thread.

#include <gtest/gtest.h>

#include <chip/stm32_gpio.h>
#include <kav_chip/gpio_model.h>
#include <kav_host/lockstep.h>
#include <kav_os/kav_os.h>

#include "stm32_timer_probe.h"

#include <atomic>

namespace
{

struct EdgeCount {
	std::atomic<int> calls{0};
	std::atomic<bool> in_interrupt{true};
};

int on_edge(int, void *, void *arg)
{
	auto *e = static_cast<EdgeCount *>(arg);
	e->in_interrupt = e->in_interrupt && up_interrupt_context();
	e->calls++;
	return 0;
}

TEST(GpioModel, LevelsFollowModeAndPull)
{
	const uint32_t out = GPIO_OUTPUT | GPIO_OUTPUT_SET | GPIO_PORTB | GPIO_PIN4;
	ASSERT_EQ(stm32_configgpio(out), 0);
	EXPECT_TRUE(stm32_gpioread(out));
	stm32_gpiowrite(out, false);
	EXPECT_FALSE(stm32_gpioread(out));

	const uint32_t in = GPIO_INPUT | GPIO_PULLUP | GPIO_PORTB | GPIO_PIN5;
	ASSERT_EQ(stm32_configgpio(in), 0);
	EXPECT_TRUE(stm32_gpioread(in));
	kav::chip::gpio_drive(in, false);
	EXPECT_FALSE(stm32_gpioread(in));
	kav::chip::gpio_release(in);
	EXPECT_TRUE(stm32_gpioread(in));

	// An open-drain output set high lets the line float to what others drive.
	const uint32_t od = GPIO_OUTPUT | GPIO_OPENDRAIN | GPIO_OUTPUT_SET | GPIO_PORTE | GPIO_PIN12;
	ASSERT_EQ(stm32_configgpio(od), 0);
	kav::chip::gpio_drive(od, false);
	EXPECT_FALSE(stm32_gpioread(od));

	EXPECT_EQ(stm32_configgpio(GPIO_PORT(12)), -EINVAL);
}

TEST(GpioModel, EdgesInterruptOnTheInterruptThread)
{
	const uint32_t drdy = GPIO_INPUT | GPIO_EXTI | GPIO_PORTD | GPIO_PIN15;
	ASSERT_EQ(stm32_configgpio(drdy), 0);
	EdgeCount e;
	ASSERT_EQ(stm32_gpiosetevent(drdy, true, false, false, on_edge, &e), 0);

	for (int i = 0; i < 5; ++i) {
		kav::chip::gpio_drive(drdy, true);
		kav::chip::gpio_drive(drdy, false);
		kav_usleep(100);
	}

	EXPECT_EQ(e.calls.load(), 5);   // rising edges only
	EXPECT_TRUE(e.in_interrupt.load());
	EXPECT_EQ(kav::chip::gpio_edge_count(drdy), 5u);

	// Removing the handler stops the interrupts.
	ASSERT_EQ(stm32_gpiosetevent(drdy, false, false, false, nullptr, nullptr), 0);
	kav::chip::gpio_drive(drdy, true);
	kav_usleep(100);
	EXPECT_EQ(e.calls.load(), 5);
	kav::chip::gpio_release(drdy);
}

// The timer's channel pin is kept between configurations: every configuration change must show.
TEST(GpioModel, TimerChannelPinFollowsEveryConfiguration)
{
	const uint32_t pa8 = GPIO_PORTA | GPIO_PIN8;   // TIM1 CH1 in AF1, first candidate
	const uint32_t pe9 = GPIO_PORTE | GPIO_PIN9;   // TIM1 CH1 in AF1, second candidate
	const uint32_t af1 = GPIO_ALT | GPIO_AF(1);
	const struct {
		uint32_t cfg;
		uint32_t pin;   // TIM1 CH1's pin afterwards
	} steps[] = {
		{af1 | pa8, pa8}, {GPIO_OUTPUT | pa8, kav::chip::kNoPin}, {af1 | pe9, pe9}, {af1 | pa8, pa8},
		{GPIO_ALT | GPIO_AF(2) | pa8, pe9}, {GPIO_INPUT | pe9, kav::chip::kNoPin}, {af1 | pe9, pe9},
	};

	for (const auto &s : steps) {
		ASSERT_EQ(stm32_configgpio(s.cfg), 0);
		kav::host::BigLockGuard lk(kav::host::big_lock());
		EXPECT_EQ(kav::chip::timer_channel_pin_locked(1, 0), s.pin) << std::hex << s.cfg;
		EXPECT_EQ(kav::chip::timer_channel_pin_locked(1, 0), s.pin) << std::hex << s.cfg;
	}

	stm32_unconfiggpio(pa8);
	stm32_unconfiggpio(pe9);
	kav::host::BigLockGuard lk(kav::host::big_lock());
	EXPECT_EQ(kav::chip::timer_channel_pin_locked(1, 0), kav::chip::kNoPin);
}

} // namespace
