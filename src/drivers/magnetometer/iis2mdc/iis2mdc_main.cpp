// The iis2mdc shell command.

#include "IIS2MDC.hpp"

I2CSPIDriverBase *IIS2MDC::instantiate(const I2CSPIDriverConfig &config, int runtime_instance)
{
	(void)runtime_instance;
	return IIS2MDC::instantiate_on_interface(new (std::nothrow) IIS2MDC_I2C(config), config);
}

void IIS2MDC::print_usage()
{
	mag_bus::print_usage("iis2mdc", true, false, iis2mdc::kI2cAddress);
}

extern "C" int iis2mdc_main(int argc, char *argv[])
{
	BusCLIArguments cli{true, false};
	cli.i2c_address = iis2mdc::kI2cAddress;
	cli.default_i2c_frequency = 400000;
	const char *verb = mag_bus::parse(cli, argc, argv, "", IIS2MDC::print_usage);

	if (verb == nullptr) {
		return -1;
	}

	BusInstanceIterator iterator(MODULE_NAME, cli, iis2mdc::kDeviceType);
	return IIS2MDC::run_default_verb(verb, cli, iterator);
}
