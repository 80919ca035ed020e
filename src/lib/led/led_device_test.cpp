// /dev/led0 and the button publisher.

#include <gtest/gtest.h>

#include "button_publisher.h"
#include "drv_led.h"

#include <chip/stm32_gpio.h>
#include <kav_chip/gpio_model.h>
#include <kav_os/kav_os.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <vidi/Subscription.hpp>

namespace
{

// Checks both modules from the outside: the LED through file calls and the level of its pin, the
// buttons through subscribers to their topics. The LED is lit while the pin is low, so a false
// gpio_level() means on. Topics are shared with other tests, so old messages have to be cleared
// before a press is checked.
constexpr uint32_t kLedPin = GPIO_PORTE | GPIO_PIN12;

TEST(LedDevice, SwitchesTheStatusLed)
{
	param_test::start();
	ASSERT_EQ(drv_led_start(), 0);
	ASSERT_EQ(drv_led_start(), 0);   // once only
	// With this level from outside, the pin reads high unless the driver pulls it low.
	kav::chip::gpio_drive(kLedPin, true);   // the LED's pull-up
	const int fd = kav_open(LED0_DEVICE_PATH, KAV_O_RDWR);
	ASSERT_GE(fd, 0);

	EXPECT_TRUE(kav::chip::gpio_level(kLedPin)) << "off after start";
	EXPECT_EQ(kav_ioctl(fd, LED_ON, 0), 0);
	EXPECT_FALSE(kav::chip::gpio_level(kLedPin));
	// Number 5 toggles the same LED, as the device drives just one.
	EXPECT_EQ(kav_ioctl(fd, LED_TOGGLE, 5), 0);
	EXPECT_TRUE(kav::chip::gpio_level(kLedPin));
	EXPECT_EQ(kav_ioctl(fd, LED_TOGGLE, 0), 0);
	EXPECT_FALSE(kav::chip::gpio_level(kLedPin));
	EXPECT_EQ(kav_ioctl(fd, LED_OFF, 0), 0);
	EXPECT_TRUE(kav::chip::gpio_level(kLedPin));

	// The first number past LED_TOGGLE, so no case of the ioctl matches.
	EXPECT_EQ(kav_ioctl(fd, 0x2803, 0), -ENOTTY);
	char c = 0;
	EXPECT_EQ(kav_read(fd, &c, 1), -ENOSYS);
	EXPECT_EQ(kav_write(fd, &c, 1), -ENOSYS);
	EXPECT_EQ(kav_lseek(fd, 0, KAV_SEEK_SET), -ENOSYS);
	kav_close(fd);
	kav::chip::gpio_release(kLedPin);
}

TEST(ButtonPublisher, PairingRequest)
{
	param_test::start();
	ButtonPublisher buttons;
	vIDI::Subscription safety{ORB_ID(safety_button)};
	EXPECT_TRUE(safety.advertised()) << "advertised at construction";
	vIDI::Subscription command_sub{ORB_ID(vehicle_command)};
	vIDI::Subscription led_sub{ORB_ID(led_control)};
	vIDI::Subscription tune_sub{ORB_ID(tune_control)};
	uint8_t old[256];

	// Emptied first, so that the updates after the pairing press return what that press published.
	for (vIDI::Subscription *sub : {&command_sub, &led_sub, &tune_sub}) {
		while (sub->update(old)) {}   // what other tests published
	}

	buttons.safetyButtonTriggerEvent();
	button_event_s event{};
	ASSERT_TRUE(safety.update(&event));
	EXPECT_TRUE(event.triggered);

	buttons.pairingButtonTriggerEvent();
	vehicle_command_s command{};
	ASSERT_TRUE(command_sub.update(&command));
	EXPECT_EQ(command.command, 500u);
	EXPECT_EQ(command.param1, 10.f);
	// Fields the publisher does not set stay zero through its {} initialisation.
	EXPECT_EQ(command.param2, 0.f);
	EXPECT_EQ(command.target_system, 0);
	led_control_s led{};
	ASSERT_TRUE(led_sub.update(&led));
	EXPECT_EQ(led.led_mask, 0xff);
	EXPECT_EQ(led.color, led_control_s::COLOR_WHITE);
	EXPECT_EQ(led.mode, led_control_s::MODE_BLINK_FAST);
	EXPECT_EQ(led.num_blinks, 20);
	EXPECT_EQ(led.priority, 2);
	tune_control_s tune{};
	ASSERT_TRUE(tune_sub.update(&tune));
	EXPECT_EQ(tune.tune_id, tune_control_s::TUNE_ID_NOTIFY_POSITIVE);
	EXPECT_EQ(tune.volume, 20);
}

} // namespace
