// usb_connected follows the USB power sense; an argument is no success.

#include <gtest/gtest.h>

#include <board_io/board_io.h>
#include <chip/stm32_gpio.h>
#include <kav_chip/gpio_model.h>
#include <kav_log_test/console_capture.h>

extern "C" int usb_connected_main(int argc, char *argv[]);

TEST(UsbConnected, ExitStatus)
{
	board_gpio_init();
	char name[] = "usb_connected";
	char extra[] = "now";
	char *plain[] = {name, nullptr};
	char *with_arg[] = {name, extra, nullptr};
	constexpr uint32_t kVbus = GPIO_PORTA | GPIO_PIN9;

	// With the sense pin not driven, the command must report no USB power.
	EXPECT_EQ(usb_connected_main(1, plain), 1);
	kav::chip::gpio_drive(kVbus, true);
	EXPECT_EQ(usb_connected_main(1, plain), 0);
	kav_log_test::ConsoleCapture console;
	// The pin is still high here, so the status 1 can come only from the extra argument.
	EXPECT_EQ(usb_connected_main(2, with_arg), 1);
	EXPECT_NE(console.text().find("usb_connected"), std::string::npos);
	// Undoes the drive, so that a later test in this process does not find USB power present.
	kav::chip::gpio_release(kVbus);
}
