#include "RGBLED_NCP5623C.hpp"

#include <rgb_channels.h>

#include <kav_platform_common/module_usage.h>

#include <stdlib.h>

namespace
{
constexpr uint8_t kCmdLedCurrent = 0x20;
constexpr uint8_t kMaxCurrent = 0x1F;
constexpr uint8_t kPwmCodes[3] = {0x40, 0x60, 0x80};
constexpr int kDefaultAssignment = 123;

uint8_t command_byte(uint8_t command, uint8_t value) { return uint8_t((command & 0xE0) | (value & 0x1F)); }
} // namespace

RGBLED_NCP5623C::RGBLED_NCP5623C(const I2CSPIDriverConfig &config) :
	I2C(config),
	I2CSPIDriver(config)
{
	const RgbOutputs o = rgb_outputs(config.custom1, kPwmCodes);
	_red = o.red;
	_green = o.green;
	_blue = o.blue;
}

int RGBLED_NCP5623C::probe()
{
	_retries = 2;
	const uint8_t msg = kCmdLedCurrent;
	int ret = transfer(&msg, 1, nullptr, 0);

	if (ret == -1) {
		set_device_address(kAlternateAddress);
		ret = transfer(&msg, 1, nullptr, 0);
	}

	return ret == 0 ? 0 : -EIO;
}

int RGBLED_NCP5623C::init()
{
	const int ret = I2C::init();

	if (ret != 0) {
		return ret;
	}

	_running = true;
	ScheduleNow();
	return 0;
}

void RGBLED_NCP5623C::RunImpl()
{
	RgbChannels c{};

	if (rgbled_update(_led_controller, 31, c, _brightness)) {
		_r = c.r;
		_g = c.g;
		_b = c.b;
		send_led_rgb();
	}

	ScheduleDelayed(rgbled_interval_us(_led_controller));
}

int RGBLED_NCP5623C::send_led_rgb()
{
	// every byte is a command of its own: full LED current, then the three PWM levels
	auto level = [this](uint8_t channel) { return uint8_t(uint8_t(float(channel) * _brightness) & 0x1F); };
	const uint8_t msg[4] = {command_byte(kCmdLedCurrent, kMaxCurrent), command_byte(_red, level(_r)),
				command_byte(_green, level(_g)), command_byte(_blue, level(_b))
			       };
	return transfer(msg, sizeof(msg), nullptr, 0);
}

void RGBLED_NCP5623C::print_usage()
{
	PRINT_MODULE_USAGE_NAME("rgbled", "driver");
	PRINT_MODULE_USAGE_COMMAND("start");
	PRINT_MODULE_USAGE_PARAMS_I2C_SPI_DRIVER(true, false);
	PRINT_MODULE_USAGE_PARAMS_I2C_ADDRESS(kDefaultAddress);
	PRINT_MODULE_USAGE_PARAM_INT('o', kDefaultAssignment, 123, 321, "RGB PWM Assignment", true);
	PRINT_MODULE_USAGE_DEFAULT_COMMANDS();
}

extern "C" int rgbled_ncp5623c_main(int argc, char *argv[])
{
	BusCLIArguments cli{true, false};
	cli.i2c_address = RGBLED_NCP5623C::kDefaultAddress;
	cli.default_i2c_frequency = 100000;
	cli.custom1 = kDefaultAssignment;
	int ch;

	while ((ch = cli.getOpt(argc, argv, "o:")) != -1) {
		if (ch == 'o') {
			cli.custom1 = atoi(cli.optArg());
		}
	}

	const char *verb = cli.optArg();

	if (verb == nullptr) {
		RGBLED_NCP5623C::print_usage();
		return -1;
	}

	BusInstanceIterator iterator(MODULE_NAME, cli, RGBLED_NCP5623C::kDeviceType);
	return RGBLED_NCP5623C::run_default_verb(verb, cli, iterator);
}
