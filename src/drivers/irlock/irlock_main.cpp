// The irlock shell command.

#include "IRLOCK.hpp"

#include <kav_platform_common/log.h>
#include <kav_platform_common/module_usage.h>

void IRLOCK::print_usage()
{
	PRINT_MODULE_USAGE_NAME("irlock", "driver");
	PRINT_MODULE_USAGE_COMMAND("start");
	PRINT_MODULE_USAGE_PARAMS_I2C_SPI_DRIVER(true, false);
	PRINT_MODULE_USAGE_PARAMS_I2C_ADDRESS(kDefaultAddress);
	PRINT_MODULE_USAGE_DEFAULT_COMMANDS();
}

// There is no option besides the common ones, so the default parser handles the whole line and
// returns the verb, or null when there is none.
extern "C" int irlock_main(int argc, char *argv[])
{
	BusCLIArguments cli{true, false};
	cli.i2c_address = IRLOCK::kDefaultAddress;
	cli.default_i2c_frequency = 400000;

	const char *verb = cli.parseDefaultArguments(argc, argv);

	if (verb == nullptr) {
		IRLOCK::print_usage();
		return -1;
	}

	// The device type given here is the one the constructor sets on the instance.
	BusInstanceIterator iterator(MODULE_NAME, cli, IRLOCK::kDeviceType);
	return IRLOCK::run_default_verb(verb, cli, iterator);
}
