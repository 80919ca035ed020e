#include "RGBLED.hpp"

#include <rgb_channels.h>

#include <kav_platform_common/log.h>
#include <kav_platform_common/module_usage.h>

namespace
{
constexpr uint8_t kSubPwm0 = 0x81;       // blue
constexpr uint8_t kSubPwm1 = 0x82;       // green
constexpr uint8_t kSubPwm2 = 0x83;       // red
constexpr uint8_t kSubSettings = 0x84;
constexpr uint8_t kSettingEnable = 0x02;
constexpr uint8_t kSettingNotPowersave = 0x01;
} // namespace

RGBLED::RGBLED(const I2CSPIDriverConfig &config) :
	I2C(config),
	I2CSPIDriver(config)
{
}

int RGBLED::probe()
{
	_retries = 1;
	bool on = false, powersave = false;
	uint8_t r = 0, g = 0, b = 0;

	if (get(on, powersave, r, g, b) != 0 || send_led_enable(false) != 0 || send_led_enable(false) != 0) {
		return -EIO;
	}

	return 0;
}

int RGBLED::init()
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

void RGBLED::RunImpl()
{
	RgbChannels c{};

	if (rgbled_update(_led_controller, 255, c, _brightness)) {
		_r = c.r;
		_g = c.g;
		_b = c.b;
		const bool on = c.r != 0 || c.g != 0 || c.b != 0;
		send_led_enable(on);

		if (on) {
			send_led_rgb();
		}
	}

	ScheduleDelayed(rgbled_interval_us(_led_controller));
}

int RGBLED::send_led_enable(bool enable)
{
	if (enable && _leds_enabled) {
		return 0;
	}

	_leds_enabled = enable;
	const uint8_t settings = enable ? (kSettingEnable | kSettingNotPowersave) : kSettingNotPowersave;
	const uint8_t msg[2] = {kSubSettings, settings};
	return transfer(msg, sizeof(msg), nullptr, 0);
}

int RGBLED::send_led_rgb()
{
	// 4-bit PWM
	auto level = [this](uint8_t channel) { return uint8_t(float(channel >> 4) * _brightness + 0.5f); };
	const uint8_t msg[6] = {kSubPwm0, level(_b), kSubPwm1, level(_g), kSubPwm2, level(_r)};
	return transfer(msg, sizeof(msg), nullptr, 0);
}

int RGBLED::get(bool &on, bool &powersave, uint8_t &r, uint8_t &g, uint8_t &b)
{
	uint8_t result[2] {};
	const int ret = transfer(nullptr, 0, result, 2);

	if (ret != 0) {
		return ret;
	}

	on = (result[0] & 0x20) != 0;
	powersave = (result[0] & 0x10) == 0;
	r = uint8_t((result[0] & 0x0F) << 4);
	g = uint8_t(result[1] & 0xF0);
	b = uint8_t((result[1] & 0x0F) << 4);
	return 0;
}

void RGBLED::print_status()
{
	I2CSPIDriverBase::print_status();
	bool on = false, powersave = false;
	uint8_t r = 0, g = 0, b = 0;

	if (get(on, powersave, r, g, b) == 0) {
		KAV_INFO("state: %s", on ? "ON" : "OFF");
		KAV_INFO("red: %u, green: %u, blue: %u", unsigned(r), unsigned(g), unsigned(b));

	} else {
		KAV_WARN("failed to read led");
	}
}

void RGBLED::print_usage()
{
	PRINT_MODULE_USAGE_NAME("rgbled", "driver");
	PRINT_MODULE_USAGE_COMMAND("start");
	PRINT_MODULE_USAGE_PARAMS_I2C_SPI_DRIVER(true, false);
	PRINT_MODULE_USAGE_PARAMS_I2C_ADDRESS(kDefaultAddress);
	PRINT_MODULE_USAGE_DEFAULT_COMMANDS();
}

extern "C" int rgbled_main(int argc, char *argv[])
{
	BusCLIArguments cli{true, false};
	cli.i2c_address = RGBLED::kDefaultAddress;
	cli.default_i2c_frequency = 100000;
	const char *verb = cli.parseDefaultArguments(argc, argv);

	if (verb == nullptr) {
		RGBLED::print_usage();
		return -1;
	}

	BusInstanceIterator iterator(MODULE_NAME, cli, RGBLED::kDeviceType);
	return RGBLED::run_default_verb(verb, cli, iterator);
}
