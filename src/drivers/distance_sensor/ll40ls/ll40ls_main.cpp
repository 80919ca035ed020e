// The ll40ls shell command.

#include "LidarLiteI2C.hpp"

#include <kav_platform_common/log.h>
#include <kav_platform_common/module_usage.h>
#include <lib/drivers/rangefinder/rangefinder_command.h>

void LidarLiteI2C::print_usage()
{
	PRINT_MODULE_USAGE_NAME("ll40ls", "driver");
	PRINT_MODULE_USAGE_SUBCATEGORY("distance_sensor");
	PRINT_MODULE_USAGE_COMMAND_DESCR("start", "Start driver");
	PRINT_MODULE_USAGE_PARAMS_I2C_SPI_DRIVER(true, false);
	PRINT_MODULE_USAGE_PARAM_INT('R', 25, 0, 25, "Sensor rotation - downward facing by default", true);
	PRINT_MODULE_USAGE_COMMAND_DESCR("regdump", "Dump registers");
	PRINT_MODULE_USAGE_DEFAULT_COMMANDS();
}

extern "C" int ll40ls_main(int argc, char *argv[])
{
	return rangefinder_command<LidarLiteI2C>(argc, argv, MODULE_NAME, LL40LS_BASEADDR, 100000, "regdump");
}
