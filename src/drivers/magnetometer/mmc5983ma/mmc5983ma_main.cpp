// The mmc5983ma shell command.

#include "MMC5983MA.hpp"

I2CSPIDriverBase *MMC5983MA::instantiate(const I2CSPIDriverConfig &config, int runtime_instance)
{
	(void)runtime_instance;
	// The bus type in the configuration selects the wrapper. Both wrappers probe for the same
	// identity, so the driver itself needs no bus-specific code.
	return mag_bus::instantiate<MMC5983MA, MMC5983MA_I2C, MMC5983MA_SPI>(config);
}

void MMC5983MA::print_usage()
{
	mag_bus::print_usage("mmc5983ma", true, true, mmc5983ma::kI2cAddress);
}

extern "C" int mmc5983ma_main(int argc, char *argv[])
{
	BusCLIArguments cli{true, true};
	cli.i2c_address = mmc5983ma::kI2cAddress;
	cli.default_i2c_frequency = 400000;
	cli.default_spi_frequency = 10 * 1000 * 1000;
	// With no extra letters and no handler, just -R and the shared bus options are accepted.
	const char *verb = mag_bus::parse(cli, argc, argv, "", MMC5983MA::print_usage);

	if (verb == nullptr) {
		return -1;
	}

	BusInstanceIterator iterator(MODULE_NAME, cli, mmc5983ma::kDeviceType);
	return MMC5983MA::run_default_verb(verb, cli, iterator);
}
