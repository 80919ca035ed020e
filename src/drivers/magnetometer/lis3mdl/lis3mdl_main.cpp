// The lis3mdl shell command.

#include "LIS3MDL.hpp"

#include <kav_platform_common/module_usage.h>

#include <string.h>

I2CSPIDriverBase *LIS3MDL::instantiate(const I2CSPIDriverConfig &config, int runtime_instance)
{
	(void)runtime_instance;
	return mag_bus::instantiate<LIS3MDL, LIS3MDL_I2C, LIS3MDL_SPI>(config);
}

void LIS3MDL::print_usage()
{
	mag_bus::print_usage("lis3mdl", true, true, lis3mdl::kI2cAddress, []() {
		PRINT_MODULE_USAGE_COMMAND("reset");
	});
}

extern "C" int lis3mdl_main(int argc, char *argv[])
{
	BusCLIArguments cli{true, true};
	cli.i2c_address = lis3mdl::kI2cAddress;
	cli.default_i2c_frequency = 400000;
	cli.default_spi_frequency = 11 * 1000 * 1000;
	const char *verb = mag_bus::parse(cli, argc, argv, "", LIS3MDL::print_usage);

	if (verb == nullptr) {
		return -1;
	}

	BusInstanceIterator iterator(MODULE_NAME, cli, lis3mdl::kDeviceType);

	if (strcmp(verb, "reset") == 0) {
		return LIS3MDL::module_custom_method(cli, iterator);
	}

	return LIS3MDL::run_default_verb(verb, cli, iterator);
}
