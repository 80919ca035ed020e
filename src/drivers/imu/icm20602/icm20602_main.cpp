// The icm20602 shell command.

#include "ICM20602.hpp"

#include <kav_platform_common/module_usage.h>

#include <stdlib.h>
#include <string.h>

namespace
{
constexpr uint16_t kDeviceType = 0x38;   // ICM-20602 in the board's SPI table and in device ids
} // namespace

void ICM20602::print_usage()
{
	PRINT_MODULE_USAGE_NAME("icm20602", "driver");
	PRINT_MODULE_USAGE_SUBCATEGORY("imu");
	PRINT_MODULE_USAGE_COMMAND("start");
	PRINT_MODULE_USAGE_PARAMS_I2C_SPI_DRIVER(false, true);
	PRINT_MODULE_USAGE_PARAM_INT('R', 0, 0, 35, "Rotation", true);
	PRINT_MODULE_USAGE_DEFAULT_COMMANDS();
}

extern "C" int icm20602_main(int argc, char *argv[])
{
	BusCLIArguments cli{false, true};
	cli.default_spi_frequency = SPI_SPEED;
	int ch;

	// Options are consumed first; what optArg() holds after the loop is taken as the verb.
	while ((ch = cli.getOpt(argc, argv, "R:")) != -1) {
		if (ch == 'R') {
			// atoi gives 0 for text that is not a number, which selects rotation 0.
			cli.rotation = static_cast<enum Rotation>(atoi(cli.optArg()));
		}
	}

	const char *verb = cli.optArg();

	// Without a verb the usage is printed and the command fails before an iterator is made.
	if (verb == nullptr) {
		ICM20602::print_usage();
		return -1;
	}

	// The device type narrows the iterator to this driver's chip.
	BusInstanceIterator iterator(MODULE_NAME, cli, kDeviceType);
	return ICM20602::run_default_verb(verb, cli, iterator);
}
