// The lsm303agr shell command.

#include "LSM303AGR.hpp"

// Only SPI is offered, and the zero address keeps the I2C address line out of the usage.
void LSM303AGR::print_usage()
{
	mag_bus::print_usage("lsm303agr", false, true, 0);
}

extern "C" int lsm303agr_main(int argc, char *argv[])
{
	BusCLIArguments cli{false, true};
	cli.default_spi_frequency = 8 * 1000 * 1000;
	const char *verb = mag_bus::parse(cli, argc, argv, "", LSM303AGR::print_usage);

	// parse has already printed the usage when it returns null.
	if (verb == nullptr) {
		return -1;
	}

	BusInstanceIterator iterator(MODULE_NAME, cli, lsm303agr::kDeviceType);
	return LSM303AGR::run_default_verb(verb, cli, iterator);
}
