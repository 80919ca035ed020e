// The lightware_laser_i2c shell command.

#include "LightwareLaser.hpp"

#include <kav_platform_common/log.h>
#include <kav_platform_common/module_usage.h>

void LightwareLaser::print_usage()
{
	PRINT_MODULE_USAGE_NAME("lightware_laser_i2c", "driver");
	PRINT_MODULE_USAGE_SUBCATEGORY("distance_sensor");
	PRINT_MODULE_USAGE_COMMAND("start");
	PRINT_MODULE_USAGE_PARAMS_I2C_SPI_DRIVER(true, false);
	PRINT_MODULE_USAGE_PARAMS_I2C_ADDRESS(kDefaultAddress);
	PRINT_MODULE_USAGE_DEFAULT_COMMANDS();
}

extern "C" int lightware_laser_i2c_main(int argc, char *argv[])
{
	BusCLIArguments cli{true, false};
	cli.i2c_address = LightwareLaser::kDefaultAddress;
	cli.default_i2c_frequency = 400000;

	while (cli.getOpt(argc, argv, "") != -1) {
	}

	const char *verb = cli.optArg();

	if (verb == nullptr) {
		LightwareLaser::print_usage();
		return -1;
	}

	BusInstanceIterator iterator(MODULE_NAME, cli, LightwareLaser::kDeviceType);
	return LightwareLaser::run_default_verb(verb, cli, iterator);
}
