// The shell's USB commands: sercon and serdis register and remove the USB serial device
// (/dev/ttyACM0), as the NuttX shell's commands of these names do; vbus switches the simulated USB
// power on the VBUS sense pin (a test hook of the simulated board).

#include "commands.h"
#include "shell.h"

#include <chip/stm32_gpio.h>
#include <kav_chip/gpio_model.h>
#include <kav_chip/serial_model.h>

#include <cstring>

namespace
{
constexpr const char *kUsbDevice = "/dev/ttyACM0";
constexpr uint32_t kVbusPin = GPIO_PORTA | GPIO_PIN9;   // the board's VBUS sense
} // namespace

extern "C" int sercon_main(int, char *[])
{
	return kav::chip::serial_set_registered(kUsbDevice, true) == 0 ? 0 : 1;
}

extern "C" int serdis_main(int, char *[])
{
	return kav::chip::serial_set_registered(kUsbDevice, false) == 0 ? 0 : 1;
}

namespace kav::nsh
{

int cmd_sercon(Shell &, const std::vector<std::string> &)
{
	return sercon_main(0, nullptr);
}

int cmd_serdis(Shell &, const std::vector<std::string> &)
{
	return serdis_main(0, nullptr);
}

int cmd_vbus(Shell &, const std::vector<std::string> &argv)
{
	if (argv.size() != 2 || (argv[1] != "on" && argv[1] != "off")) {
		print("nsh: vbus: usage: vbus on|off\n");
		return 1;
	}

	kav::chip::gpio_drive(kVbusPin, argv[1] == "on");
	return 0;
}

} // namespace kav::nsh
