/*
 * Turns the shell command line into bus arguments and hands the verb to the shared driver code,
 * with the battery index travelling in custom1 to INA226::instantiate().
 */
#include "ina226.h"

#include <kav_platform_common/log.h>
#include <kav_platform_common/module_usage.h>

#include <stdlib.h>

void INA226::print_usage()
{
	PRINT_MODULE_USAGE_NAME("ina226", "driver");
	PRINT_MODULE_USAGE_SUBCATEGORY("power_monitor");
	PRINT_MODULE_USAGE_COMMAND("start");
	PRINT_MODULE_USAGE_PARAMS_I2C_SPI_DRIVER(true, false);
	PRINT_MODULE_USAGE_PARAMS_I2C_ADDRESS(kDefaultAddress);
	PRINT_MODULE_USAGE_PARAMS_I2C_KEEP_RUNNING_FLAG();
	PRINT_MODULE_USAGE_PARAM_INT('t', 1, 1, 3, "battery index for calibration values (1-3)", true);
	PRINT_MODULE_USAGE_DEFAULT_COMMANDS();
}

extern "C" int ina226_main(int argc, char *argv[])
{
	BusCLIArguments cli{true, false};
	cli.i2c_address = INA226::kDefaultAddress;
	cli.default_i2c_frequency = 100000;
	cli.support_keep_running = true;
	// Battery 1 is used when -t is not given.
	cli.custom1 = 1;
	int ch;

	while ((ch = cli.getOpt(argc, argv, "t:")) != -1) {
		switch (ch) {
		case 't': {
				char *end = nullptr;
				const long index = strtol(cli.optArg(), &end, 10);

				// The whole argument has to be a number: "x" stops at its first character and "3x"
				// leaves a rest, so both are refused. The range is checked on the long, before the
				// cast to int.
				if (end == cli.optArg() || *end != '\0' || index < 1 || index > 3) {
					KAV_ERR("index must be 1-3");
					return -1;
				}

				cli.custom1 = int(index);
				break;
			}
		}
	}

	// What remains after the options is the verb, such as start or status.
	const char *verb = cli.optArg();

	if (verb == nullptr) {
		INA226::print_usage();
		return -1;
	}

	BusInstanceIterator iterator(MODULE_NAME, cli, INA226::kDeviceType);
	return INA226::run_default_verb(verb, cli, iterator);
}
