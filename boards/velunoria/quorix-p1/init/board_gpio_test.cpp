#include <gtest/gtest.h>

#include <kav_platform_common/board_init.h>
#include <board_io/board_io.h>

#include <chip/stm32_gpio.h>
#include <kav_chip/gpio_model.h>

namespace
{

constexpr uint32_t kLed = GPIO_PORTE | GPIO_PIN12;
constexpr uint32_t kVbus = GPIO_PORTA | GPIO_PIN9;

TEST(BoardGpio, EarlyPinsLedAndVbus)
{
	stm32_boardinitialize();
	EXPECT_TRUE(kav::chip::gpio_level(GPIO_PORTB | GPIO_PIN4));    // output high
	EXPECT_FALSE(kav::chip::gpio_level(GPIO_PORTE | GPIO_PIN3));   // output low
	EXPECT_EQ(kav::chip::gpio_configuration(GPIO_PORTA | GPIO_PIN2) & GPIO_MODE_MASK, GPIO_ANALOG);
	EXPECT_EQ(kav::chip::gpio_configuration(GPIO_PORTD | GPIO_PIN1) & GPIO_AF_MASK, GPIO_AF(9));

	kav::chip::gpio_drive(kLed, true);   // the LED and its resistor pull the released pin up
	led_init();
	EXPECT_TRUE(kav::chip::gpio_level(kLed));    // off: the pin is high
	led_on(0);
	EXPECT_FALSE(kav::chip::gpio_level(kLed));
	led_toggle(0);
	EXPECT_TRUE(kav::chip::gpio_level(kLed));
	led_toggle(0);
	EXPECT_FALSE(kav::chip::gpio_level(kLed));

	EXPECT_EQ(board_read_VBUS_state(), 1);       // pulled down: no USB power
	kav::chip::gpio_drive(kVbus, true);
	EXPECT_EQ(board_read_VBUS_state(), 0);
	kav::chip::gpio_release(kVbus);
}

} // namespace
