// The hmc5883 shell command.

#include "HMC5883.hpp"

#include <kav_platform_common/module_usage.h>

I2CSPIDriverBase *HMC5883::instantiate(const I2CSPIDriverConfig &config, int runtime_instance)
{
	(void)runtime_instance;
	return mag_bus::instantiate<HMC5883, HMC5883_I2C, HMC5883_SPI>(config);
}

void HMC5883::print_usage()
{
	mag_bus::print_usage("hmc5883", true, true, 0, []() {
		PRINT_MODULE_USAGE_PARAM_FLAG('T', "Enable temperature compensation", true);
	});
}

extern "C" int hmc5883_main(int argc, char *argv[])
{
	BusCLIArguments cli{true, true};
	cli.default_i2c_frequency = 400000;
	cli.default_spi_frequency = 11 * 1000 * 1000;
	const char *verb = mag_bus::parse(cli, argc, argv, "T", HMC5883::print_usage,
	[](BusCLIArguments & c, int ch, const char *arg) {
		(void)arg;
		// Travels in the config to the HMC5883 constructor, where a non-zero custom1 makes init()
		// turn the temperature compensation on. Other letters leave the value as it was and return
		// false.
		c.custom1 = ch == 'T' ? 1 : c.custom1;
		return ch == 'T';
	});

	if (verb == nullptr) {
		return -1;
	}

	// Has to be set before the iterator is built, because cli is handed to its constructor.
	cli.i2c_address = hmc5883::kI2cAddress;   // fixed: no -a
	BusInstanceIterator iterator(MODULE_NAME, cli, hmc5883::kDeviceType);
	return HMC5883::run_default_verb(verb, cli, iterator);
}
