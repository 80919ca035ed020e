// GPIO model: levels of outputs, inputs and open-drain pins; edge interrupts on the interrupt thread.

#include <gtest/gtest.h>

#include <chip/stm32_gpio.h>
#include <kav_chip/gpio_model.h>
#include <kav_os/kav_os.h>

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

} // namespace
