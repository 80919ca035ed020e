// The rm3100 shell command.

#include "RM3100.hpp"

#include <kav_platform_common/log.h>
#include <kav_platform_common/module_usage.h>

#include <stdlib.h>
#include <string.h>

I2CSPIDriverBase *RM3100::instantiate(const I2CSPIDriverConfig &config, int runtime_instance)
{
	(void)runtime_instance;
	// The device id and the SPI mode matter only on SPI, where chip selection needs them. A bus
	// type other than BOARD_I2C_BUS takes the SPI branch.
	device::Device *interface = (config.bus_type == BOARD_I2C_BUS) ?
				    rm3100::RM3100_I2C_interface(config.bus, config.bus_frequency) :
				    rm3100::RM3100_SPI_interface(config.bus, config.spi_devid, config.bus_frequency, config.spi_mode);

	return instantiate_on_interface(interface, config);
}

void RM3100::print_usage()
{
	PRINT_MODULE_USAGE_NAME("rm3100", "driver");
	PRINT_MODULE_USAGE_SUBCATEGORY("magnetometer");
	PRINT_MODULE_USAGE_COMMAND("start");
	PRINT_MODULE_USAGE_PARAMS_I2C_SPI_DRIVER(true, true);
	PRINT_MODULE_USAGE_PARAM_INT('R', 0, 0, 35, "Rotation", true);
	PRINT_MODULE_USAGE_DEFAULT_COMMANDS();
}

extern "C" int rm3100_main(int argc, char *argv[])
{
	BusCLIArguments cli{true, true};
	// These apply when the command line names no frequency: 400 kHz on I2C and 1 MHz on SPI.
	cli.default_i2c_frequency = 400000;
	cli.default_spi_frequency = 1000000;
	int ch;

	while ((ch = cli.getOpt(argc, argv, "R:")) != -1) {
		if (ch == 'R') {
			cli.rotation = static_cast<enum Rotation>(atoi(cli.optArg()));
		}
	}

	// With the options used up, optArg() gives the word after them, such as "start". Without one
	// there is nothing to run, so the usage text is printed and the command fails.
	const char *verb = cli.optArg();

	if (verb == nullptr) {
		RM3100::print_usage();
		return -1;
	}

	// The address is fixed by the driver and has to be in cli before the iterator is built from
	// it.
	cli.i2c_address = rm3100::kI2cAddress;
	BusInstanceIterator iterator(MODULE_NAME, cli, rm3100::kDeviceType);
	return RM3100::run_default_verb(verb, cli, iterator);
}
