#include "RGBLED_AW2023.hpp"

#include <rgb_channels.h>

#include <kav_platform_common/module_usage.h>

namespace
{
constexpr uint8_t kRegId = 0x00;
constexpr uint8_t kChipId = 0x09;
constexpr uint8_t kRegControl = 0x01;
constexpr uint8_t kRegEnable = 0x30;   // bit 2 red, bit 1 green, bit 0 blue
} // namespace

RGBLED_AW2023::RGBLED_AW2023(const I2CSPIDriverConfig &config) :
	I2C(config),
	I2CSPIDriver(config)
{
}

int RGBLED_AW2023::probe()
{
	for (int attempt = 0; attempt < 3; attempt++) {
		const uint8_t reg = kRegId;
		uint8_t id = 0;

		if (transfer(&reg, 1, &id, 1) == 0 && id == kChipId) {
			return 0;
		}
	}

	return -EIO;
}

int RGBLED_AW2023::set_reg(uint8_t reg, uint8_t value)
{
	const uint8_t msg[2] = {reg, value};
	return transfer(msg, sizeof(msg), nullptr, 0);
}

int RGBLED_AW2023::init()
{
	const int ret = I2C::init();

	if (ret != 0) {
		return ret;
	}

	set_reg(kRegEnable, 0);

	if (set_reg(kRegControl, 0x01) == 0) {
		const uint8_t setup[6][2] = {{0x31, 0x0F}, {0x32, 0x0F}, {0x33, 0x0F}, {0x36, 0xFF}, {0x35, 0xFF}, {0x34, 0xFF}};

		for (const auto &s : setup) {
			set_reg(s[0], s[1]);
		}

		_led_opened = true;
	}

	ScheduleNow();
	return 0;
}

void RGBLED_AW2023::RunImpl()
{
	RgbChannels c{};
	float brightness = 0.f;

	if (rgbled_update(_led_controller, 1, c, brightness)) {
		set_reg(kRegEnable, uint8_t(c.r << 2 | c.g << 1 | c.b));
	}

	ScheduleDelayed(rgbled_interval_us(_led_controller));
}

void RGBLED_AW2023::print_usage()
{
	PRINT_MODULE_USAGE_NAME("rgbled_aw2023", "driver");
	PRINT_MODULE_USAGE_COMMAND("start");
	PRINT_MODULE_USAGE_PARAMS_I2C_SPI_DRIVER(true, false);
	PRINT_MODULE_USAGE_PARAMS_I2C_ADDRESS(kDefaultAddress);
	PRINT_MODULE_USAGE_DEFAULT_COMMANDS();
}

extern "C" int rgbled_aw2023_main(int argc, char *argv[])
{
	BusCLIArguments cli{true, false};
	cli.i2c_address = RGBLED_AW2023::kDefaultAddress;
	cli.default_i2c_frequency = 100000;
	const char *verb = cli.parseDefaultArguments(argc, argv);

	if (verb == nullptr) {
		RGBLED_AW2023::print_usage();
		return -1;
	}

	BusInstanceIterator iterator(MODULE_NAME, cli, RGBLED_AW2023::kDeviceType);
	return RGBLED_AW2023::run_default_verb(verb, cli, iterator);
}
