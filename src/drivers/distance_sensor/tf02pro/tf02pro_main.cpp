// The tf02pro shell command.

#include "TF02PRO.hpp"

#include <kav_platform_common/log.h>
#include <kav_platform_common/module_usage.h>
#include <lib/drivers/rangefinder/rangefinder_command.h>

void TF02PRO::print_usage()
{
	PRINT_MODULE_USAGE_NAME("tf02pro", "driver");
	PRINT_MODULE_USAGE_SUBCATEGORY("distance_sensor");
	PRINT_MODULE_USAGE_COMMAND_DESCR("start", "Start driver");
	// Lists the I2C options without the SPI ones, as the driver talks through device::I2C alone.
	PRINT_MODULE_USAGE_PARAMS_I2C_SPI_DRIVER(true, false);
	PRINT_MODULE_USAGE_PARAM_INT('R', 25, 0, 25, "Sensor rotation - downward facing by default", true);
	PRINT_MODULE_USAGE_DEFAULT_COMMANDS();
}

extern "C" int tf02pro_main(int argc, char *argv[])
{
	// The shared template gets the class to run and address 0x10 as the default; the tests pick
	// another with -a.
	return rangefinder_command<TF02PRO>(argc, argv, MODULE_NAME, TF02PRO::kDefaultAddress, 400000);
}
