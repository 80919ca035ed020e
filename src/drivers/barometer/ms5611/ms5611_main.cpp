// The ms5611 shell command.

#include "ms5611.h"

#include <kav_platform_common/log.h>
#include <kav_platform_common/module_usage.h>

#include <stdlib.h>
#include <string.h>

// Picks the factory for the configured bus and passes its interface on together with prom_buf. The
// interface holds a pointer to this stack buffer and its init() writes the words through it, so
// init() has to run before this function returns.
I2CSPIDriverBase *MS5611::instantiate(const I2CSPIDriverConfig &config, int runtime_instance)
{
	(void)runtime_instance;
	// The interface's init() fills the PROM words; the driver keeps a copy.
	ms5611::prom_u prom_buf{};
	device::Device *interface = (config.bus_type == BOARD_I2C_BUS) ?
				    ms5611::MS5611_i2c_interface(prom_buf, config.spi_devid, config.bus, config.bus_frequency) :
				    ms5611::MS5611_spi_interface(prom_buf, config.spi_devid, config.bus, config.bus_frequency,
						    config.spi_mode);

	return instantiate_on_interface(interface, config, prom_buf, MS56XX_DEVICE_TYPES(config.custom1));
}

void MS5611::print_usage()
{
	PRINT_MODULE_USAGE_NAME("ms5611", "driver");
	PRINT_MODULE_USAGE_SUBCATEGORY("baro");
	PRINT_MODULE_USAGE_COMMAND("start");
	PRINT_MODULE_USAGE_PARAMS_I2C_SPI_DRIVER(true, true);
	PRINT_MODULE_USAGE_PARAMS_I2C_ADDRESS(0x76);
	PRINT_MODULE_USAGE_PARAM_STRING('T', "5611", "5607|5611", "Device type", true);
	PRINT_MODULE_USAGE_DEFAULT_COMMANDS();
}

extern "C" int ms5611_main(int argc, char *argv[])
{
	BusCLIArguments cli{true, true};
	cli.i2c_address = 0x76;
	cli.default_i2c_frequency = 400000;
	cli.default_spi_frequency = 16 * 1000 * 1000;
	cli.custom1 = MS5611_DEVICE;
	int ch;

	// -T 5607 puts 5607 into custom1, which instantiate() hands on as the device type. Another
	// number, or text that atoi() turns into 0, leaves the MS5611 preset in place.
	while ((ch = cli.getOpt(argc, argv, "T:")) != -1) {
		if (ch == 'T') {
			const int type = atoi(cli.optArg());

			if (type == MS5607_DEVICE || type == MS5611_DEVICE) {
				cli.custom1 = type;
			}
		}
	}

	const char *verb = cli.optArg();

	if (verb == nullptr) {
		MS5611::print_usage();
		return -1;
	}

	// Instances of both chip kinds are looked up under the one MS5611 device type, the type the
	// bus interfaces are constructed with.
	BusInstanceIterator iterator(MODULE_NAME, cli, ms5611::kDeviceTypeMs5611);
	return MS5611::run_default_verb(verb, cli, iterator);
}
