#include "RGBLED_LP5562.hpp"

#include <rgb_channels.h>

#include <kav_os/time.h>
#include <kav_platform_common/log.h>
#include <kav_platform_common/module_usage.h>

#include <stdlib.h>

namespace
{
constexpr uint8_t kRegEnable = 0x00;
constexpr uint8_t kRegBluePwm = 0x02;
constexpr uint8_t kRegBlueCurrent = 0x05;
constexpr uint8_t kRegConfig = 0x08;
constexpr uint8_t kRegCurrentReset = 0x0F;   // reads 0xAF after reset
constexpr uint8_t kRegLedMap = 0x70;
constexpr uint8_t kCurrentResetValue = 0xAF;
constexpr float kDefaultCurrentMa = 17.5f;
} // namespace

RGBLED_LP5562::RGBLED_LP5562(const I2CSPIDriverConfig &config) :
	I2C(config),
	I2CSPIDriver(config),
	_current(uint8_t(config.custom1))
{
}

int RGBLED_LP5562::probe()
{
	_retries = 1;
	const uint8_t reg = kRegCurrentReset;
	uint8_t value = 0;

	if (transfer(&reg, 1, &value, 1) != 0 || value != kCurrentResetValue) {
		return -EIO;
	}

	return 0;
}

int RGBLED_LP5562::set_regs(uint8_t reg, const uint8_t *data, unsigned len)
{
	uint8_t msg[4] {reg};

	if (len > 3) {
		return -EINVAL;
	}

	for (unsigned i = 0; i < len; i++) { msg[i + 1] = data[i]; }

	return transfer(msg, len + 1, nullptr, 0);
}

int RGBLED_LP5562::init()
{
	int ret = I2C::init();

	if (ret != 0) {
		return ret;
	}

	const uint8_t chip_enable = 0x40;
	const uint8_t internal_clock = 0x01;
	const uint8_t pwm_controlled = 0x00;
	const uint8_t currents[3] = {_current, _current, _current};

	ret = set_regs(kRegEnable, &chip_enable, 1);

	if (ret == 0) {
		kav_usleep(500);   // start-up of the chip
		ret = set_regs(kRegConfig, &internal_clock, 1);
	}

	ret = ret == 0 ? set_regs(kRegLedMap, &pwm_controlled, 1) : ret;
	ret = ret == 0 ? set_regs(kRegBlueCurrent, currents, 3) : ret;

	if (ret != 0) {
		return ret;
	}

	ScheduleNow();
	return 0;
}

int RGBLED_LP5562::send_led_rgb(uint8_t r, uint8_t g, uint8_t b)
{
	const uint8_t pwm[3] = {b, g, r};
	return set_regs(kRegBluePwm, pwm, 3);
}

void RGBLED_LP5562::RunImpl()
{
	if (should_exit()) {
		send_led_rgb(0, 0, 0);
		return;
	}

	LedControlData data;

	if (_led_controller.update(data) == 1) {
		const RgbChannels c = rgb_channels(data.leds[0].color, data.leds[0].brightness);
		send_led_rgb(c.r, c.g, c.b);
	}

	ScheduleDelayed(rgbled_interval_us(_led_controller));
}

void RGBLED_LP5562::print_usage()
{
	PRINT_MODULE_USAGE_NAME("rgbled_lp5562", "driver");
	PRINT_MODULE_USAGE_COMMAND("start");
	PRINT_MODULE_USAGE_PARAMS_I2C_SPI_DRIVER(true, false);
	PRINT_MODULE_USAGE_PARAMS_I2C_ADDRESS(kDefaultAddress);
	PRINT_MODULE_USAGE_PARAM_FLOAT('u', kDefaultCurrentMa, 0.1f, 25.5f, "Current in mA", true);
	PRINT_MODULE_USAGE_DEFAULT_COMMANDS();
}

extern "C" int rgbled_lp5562_main(int argc, char *argv[])
{
	BusCLIArguments cli{true, false};
	cli.i2c_address = RGBLED_LP5562::kDefaultAddress;
	cli.default_i2c_frequency = 100000;
	float current_ma = kDefaultCurrentMa;
	int ch;

	while ((ch = cli.getOpt(argc, argv, "u:")) != -1) {
		if (ch == 'u') {
			current_ma = strtof(cli.optArg(), nullptr);
		}
	}

	const char *verb = cli.optArg();

	if (verb == nullptr) {
		RGBLED_LP5562::print_usage();
		return -1;
	}

	// also refuses a non-finite current
	if (!(current_ma >= 0.1f && current_ma <= 25.5f)) {
		KAV_ERR("current out of range");
		return -1;
	}

	cli.custom1 = int(current_ma * 10.f);
	BusInstanceIterator iterator(MODULE_NAME, cli, RGBLED_LP5562::kDeviceType);
	return RGBLED_LP5562::run_default_verb(verb, cli, iterator);
}
