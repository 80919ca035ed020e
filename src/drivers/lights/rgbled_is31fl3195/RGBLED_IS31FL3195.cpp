#include "RGBLED_IS31FL3195.hpp"

#include <rgb_channels.h>

#include <kav_platform_common/module_usage.h>

#include <stdlib.h>

namespace
{
constexpr uint8_t kRegProductId = 0x00;
constexpr uint8_t kProductId = 0xA8;
constexpr uint8_t kRegShutdown = 0x01;
constexpr uint8_t kRegColorUpdate = 0x50;
constexpr uint8_t kColorUpdateKey = 0xC5;
constexpr uint8_t kOutputs[3] = {0x10, 0x21, 0x32};
constexpr int kDefaultAssignment = 123;
constexpr float kDefaultBand = 0.5f;
} // namespace

RGBLED_IS31FL3195::RGBLED_IS31FL3195(const I2CSPIDriverConfig &config) :
	I2C(config),
	I2CSPIDriver(config)
{
	const RgbOutputs o = rgb_outputs(config.custom1, kOutputs);
	_red_output = o.red;
	_green_output = o.green;
	_blue_output = o.blue;
	_current_band = band_code(float(config.custom2) / 1000.f);
}

uint8_t RGBLED_IS31FL3195::band_code(float band)
{
	const int code = int(uint8_t(band * 4.f)) - 1;
	return uint8_t(code < 0 ? 0 : (code > 3 ? 3 : code));
}

int RGBLED_IS31FL3195::probe()
{
	_retries = 1;
	const uint8_t reg = kRegProductId;
	uint8_t id = 0;

	if (transfer(&reg, 1, &id, 1) != 0 || id != kProductId) {
		return -EIO;
	}

	return 0;
}

int RGBLED_IS31FL3195::init()
{
	const int ret = I2C::init();

	if (ret != 0) {
		return ret;
	}

	send_led_enable(false);
	send_led_rgb();
	ScheduleNow();
	return 0;
}

void RGBLED_IS31FL3195::RunImpl()
{
	RgbChannels c{};

	if (rgbled_update(_led_controller, 255, c, _brightness)) {
		_r = c.r;
		_g = c.g;
		_b = c.b;
		send_led_enable(c.r != 0 || c.g != 0 || c.b != 0);
		send_led_rgb();
	}

	ScheduleDelayed(rgbled_interval_us(_led_controller));
}

int RGBLED_IS31FL3195::set_reg(uint8_t reg, uint8_t value)
{
	const uint8_t msg[2] = {reg, value};
	return transfer(msg, sizeof(msg), nullptr, 0);
}

int RGBLED_IS31FL3195::send_led_enable(bool enable)
{
	if (enable == _leds_enabled) {
		return 0;
	}

	const uint8_t band = _current_band;
	const uint8_t msgs[5][2] = {
		{kRegShutdown, uint8_t(enable ? 0x79 : 0x09)}, {0x02, 0x00}, {0x03, 0x22}, {0x04, 0x38},
		{0x05, uint8_t(band << 4 | band << 2 | band)},
	};

	for (const auto &m : msgs) {
		const int ret = set_reg(m[0], m[1]);

		if (ret != 0) {
			return ret;
		}
	}

	_leds_enabled = enable;
	return 0;
}

int RGBLED_IS31FL3195::send_led_rgb()
{
	const uint8_t msgs[4][2] = {
		{_red_output, uint8_t(float(_r) * _brightness)}, {_green_output, uint8_t(float(_g) * _brightness)},
		{_blue_output, uint8_t(float(_b) * _brightness)}, {kRegColorUpdate, kColorUpdateKey},
	};

	for (const auto &m : msgs) {
		const int ret = set_reg(m[0], m[1]);

		if (ret != 0) {
			return ret;
		}
	}

	return 0;
}

void RGBLED_IS31FL3195::print_usage()
{
	PRINT_MODULE_USAGE_NAME("rgbled_is31fl3195", "driver");
	PRINT_MODULE_USAGE_COMMAND("start");
	PRINT_MODULE_USAGE_PARAMS_I2C_SPI_DRIVER(true, false);
	PRINT_MODULE_USAGE_PARAMS_I2C_ADDRESS(kDefaultAddress);
	PRINT_MODULE_USAGE_PARAM_INT('o', kDefaultAssignment, 123, 321, "RGB PWM Assignment", true);
	PRINT_MODULE_USAGE_PARAM_FLOAT('i', kDefaultBand, 0.f, 1.f, "Current Band", true);
	PRINT_MODULE_USAGE_DEFAULT_COMMANDS();
}

extern "C" int rgbled_is31fl3195_main(int argc, char *argv[])
{
	BusCLIArguments cli{true, false};
	cli.i2c_address = RGBLED_IS31FL3195::kDefaultAddress;
	cli.default_i2c_frequency = 100000;
	cli.custom1 = kDefaultAssignment;
	cli.custom2 = int(kDefaultBand * 1000.f);
	int ch;

	while ((ch = cli.getOpt(argc, argv, "o:i:")) != -1) {
		if (ch == 'o') {
			cli.custom1 = atoi(cli.optArg());

		} else if (ch == 'i') {
			cli.custom2 = int(strtof(cli.optArg(), nullptr) * 1000.f);
		}
	}

	const char *verb = cli.optArg();

	if (verb == nullptr) {
		RGBLED_IS31FL3195::print_usage();
		return -1;
	}

	BusInstanceIterator iterator(MODULE_NAME, cli, RGBLED_IS31FL3195::kDeviceType);
	return RGBLED_IS31FL3195::run_default_verb(verb, cli, iterator);
}
