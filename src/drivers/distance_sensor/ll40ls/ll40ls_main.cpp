// The ll40ls shell command.

#include "LidarLiteI2C.hpp"

#include <kav_platform_common/log.h>
#include <kav_platform_common/module_usage.h>

#include <stdlib.h>
#include <string.h>

void LidarLiteI2C::print_usage()
{
	PRINT_MODULE_USAGE_NAME("ll40ls", "driver");
	PRINT_MODULE_USAGE_SUBCATEGORY("distance_sensor");
	PRINT_MODULE_USAGE_COMMAND_DESCR("start", "Start driver");
	PRINT_MODULE_USAGE_PARAMS_I2C_SPI_DRIVER(true, false);
	PRINT_MODULE_USAGE_PARAM_INT('R', 25, 0, 25, "Sensor rotation - downward facing by default", true);
	PRINT_MODULE_USAGE_COMMAND_DESCR("regdump", "Dump registers");
	PRINT_MODULE_USAGE_DEFAULT_COMMANDS();
}

extern "C" int ll40ls_main(int argc, char *argv[])
{
	BusCLIArguments cli{true, false};
	cli.i2c_address = LL40LS_BASEADDR;
	cli.default_i2c_frequency = 100000;
	cli.rotation = static_cast<enum Rotation>(distance_sensor_s::ROTATION_DOWNWARD_FACING);
	int ch;

	while ((ch = cli.getOpt(argc, argv, "R:")) != -1) {
		if (ch == 'R') {
			cli.rotation = static_cast<enum Rotation>(atoi(cli.optArg()));
		}
	}

	const char *verb = cli.optArg();

	if (verb == nullptr) {
		LidarLiteI2C::print_usage();
		return -1;
	}

	BusInstanceIterator iterator(MODULE_NAME, cli, LidarLiteI2C::kDeviceType);

	if (strcmp(verb, "regdump") == 0) {
		return LidarLiteI2C::module_custom_method(cli, iterator);
	}

	return LidarLiteI2C::run_default_verb(verb, cli, iterator);
}
