// The board's pins as the chip model sees them.

#include <gtest/gtest.h>

#include <board_io/board_io.h>
#include <chip/stm32_gpio.h>
#include <kav_chip/gpio_model.h>

namespace
{

constexpr uint32_t kLed = GPIO_PORTE | GPIO_PIN12;
constexpr uint32_t kVbus = GPIO_PORTA | GPIO_PIN9;

TEST(BoardIo, TableConfiguresItsPins)
{
	// Counts rows, including the repeated one for PB5.
	EXPECT_EQ(board_gpio_table_count, 29u);
	board_gpio_init();
	EXPECT_TRUE(kav::chip::gpio_level(GPIO_PORTB | GPIO_PIN4));    // output, high
	EXPECT_FALSE(kav::chip::gpio_level(GPIO_PORTE | GPIO_PIN3));   // output, low
	// Nothing drives PC0 in this test, so the high level can come only from the configured
	// pull-up.
	EXPECT_TRUE(kav::chip::gpio_level(GPIO_PORTC | GPIO_PIN0));    // pulled up
	EXPECT_EQ(kav::chip::gpio_configuration(GPIO_PORTD | GPIO_PIN1) & GPIO_AF_MASK, GPIO_AF(9));
}

TEST(BoardIo, StatusLedIsActiveLowOpenDrain)
{
	led_init();
	// An open-drain output can only pull low, so the high level of the off state has to come from
	// outside the pin.
	kav::chip::gpio_drive(kLed, true);   // the LED's pull-up to the supply
	EXPECT_NE(kav::chip::gpio_configuration(kLed) & GPIO_OPENDRAIN, 0u);
	EXPECT_TRUE(kav::chip::gpio_level(kLed));    // starts off
	led_on(0);
	EXPECT_FALSE(kav::chip::gpio_level(kLed));
	// A number other than 0 still toggles the same LED.
	led_toggle(3);
	EXPECT_TRUE(kav::chip::gpio_level(kLed));
	led_toggle(0);
	EXPECT_FALSE(kav::chip::gpio_level(kLed));
	led_off(0);
	EXPECT_TRUE(kav::chip::gpio_level(kLed));
	// The pin model is shared by the tests of this process, so the outside level is removed again.
	kav::chip::gpio_release(kLed);
}

TEST(BoardIo, VbusSense)
{
	board_gpio_init();
	// Undriven, the pin is held low by its pull-down, which reads as 1, no USB power.
	EXPECT_EQ(board_read_VBUS_state(), 1);
	kav::chip::gpio_drive(kVbus, true);
	EXPECT_EQ(board_read_VBUS_state(), 0);
	kav::chip::gpio_release(kVbus);
	// Once released, the pin falls back to the pull-down's level and the result returns to 1.
	EXPECT_EQ(board_read_VBUS_state(), 1);
}

} // namespace
