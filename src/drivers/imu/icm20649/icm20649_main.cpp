// The icm20649 shell command.

#include "ICM20649.hpp"

#include <kav_platform_common/module_usage.h>

#include <stdlib.h>

// Turns the command line into bus arguments and passes the remaining verb to the shared driver
// handling, with the usage text when no verb is left.
void ICM20649::print_usage()
{
	PRINT_MODULE_USAGE_NAME("icm20649", "driver");
	PRINT_MODULE_USAGE_SUBCATEGORY("imu");
	PRINT_MODULE_USAGE_COMMAND("start");
	PRINT_MODULE_USAGE_PARAMS_I2C_SPI_DRIVER(false, true);
	PRINT_MODULE_USAGE_PARAM_INT('R', 0, 0, 35, "Rotation", true);
	PRINT_MODULE_USAGE_PARAM_FLAG('M', "Accepted from the board's start script; selects nothing", true);
	PRINT_MODULE_USAGE_DEFAULT_COMMANDS();
}

extern "C" int icm20649_main(int argc, char *argv[])
{
	// I2C off, SPI on, matching the pair given to the usage text.
	BusCLIArguments cli{false, true};
	cli.default_spi_frequency = InvenSense_ICM20649::SPI_SPEED;
	int ch;

	// -M comes with the board's second wide-range part; this driver has one way of running it
	while ((ch = cli.getOpt(argc, argv, "R:M")) != -1) {
		if (ch == 'R') {
			cli.rotation = static_cast<enum Rotation>(atoi(cli.optArg()));
		}
	}

	// Read only after the loop has consumed the options: "-R 0 start" leaves "start" here.
	const char *verb = cli.optArg();

	if (verb == nullptr) {
		ICM20649::print_usage();
		return -1;
	}

	BusInstanceIterator iterator(MODULE_NAME, cli, InvenSense_ICM20649::kDeviceType);
	return ICM20649::run_default_verb(verb, cli, iterator);
}
