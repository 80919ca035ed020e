// /dev/led0: the board's status LED as a character device.

#include "drv_led.h"

#include <board_io/board_io.h>
#include <lib/cdev/CDev.hpp>

#include <errno.h>
#include <new>

namespace
{

// Passes three ioctl requests to the board's LED functions with the argument as LED number, and
// refuses other requests, reads, writes and seeks. drv_led_start() creates the one object and
// keeps it in g_led, which later calls test.
class LED : public cdev::CDev
{
public:
	LED() : CDev(LED0_DEVICE_PATH) {}

	int init() override
	{
		const int ret = CDev::init();

		if (ret == 0) {
			// Skipped when the base class fails, so a failed start leaves the LED alone.
			led_init();
		}

		return ret;
	}

	int ioctl(cdev::file_t *, int cmd, unsigned long arg) override
	{
		switch (cmd) {
		case LED_ON:
			led_on(int(arg));
			return 0;

		case LED_OFF:
			led_off(int(arg));
			return 0;

		case LED_TOGGLE:
			led_toggle(int(arg));
			return 0;

		default:
			return -ENOTTY;
		}
	}

	kav_ssize_t read(cdev::file_t *, char *, size_t) override { return -ENOSYS; }
	kav_ssize_t write(cdev::file_t *, const char *, size_t) override { return -ENOSYS; }
	kav_off_t seek(cdev::file_t *, kav_off_t, int) override { return -ENOSYS; }
};

LED *g_led = nullptr;

} // namespace

extern "C" int drv_led_start(void)
{
	if (g_led != nullptr) {
		return 0;
	}

	LED *led = new (std::nothrow) LED();

	if (led == nullptr) {
		return -ENOMEM;
	}

	const int ret = led->init();

	if (ret != 0) {
		delete led;
		return ret;
	}

	// Set only after init() succeeded, so a failed start can be tried again.
	g_led = led;
	return 0;
}
