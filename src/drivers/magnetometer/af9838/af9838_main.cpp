// The af9838 shell command.

#include "AF9838.hpp"

void AF9838_Driver::print_usage()
{
	mag_bus::print_usage("af9838", true, false, af9838::kI2cAddress);
}

extern "C" int af9838_main(int argc, char *argv[])
{
	BusCLIArguments cli{true, false};
	cli.i2c_address = af9838::kI2cAddress;
	cli.default_i2c_frequency = 100000;
	const char *verb = mag_bus::parse(cli, argc, argv, "", AF9838_Driver::print_usage);

	if (verb == nullptr) {
		return -1;
	}

	BusInstanceIterator iterator(MODULE_NAME, cli, af9838::kDeviceType);
	return AF9838_Driver::run_default_verb(verb, cli, iterator);
}
