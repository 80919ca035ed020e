// The vl53l1x shell command.

#include "VL53L1X.hpp"

#include <kav_platform_common/log.h>
#include <kav_platform_common/module_usage.h>
#include <lib/drivers/rangefinder/rangefinder_command.h>

// Help for the shell command; I2C options are offered, SPI ones are not.
void VL53L1X::print_usage()
{
	PRINT_MODULE_USAGE_NAME("vl53l1x", "driver");
	PRINT_MODULE_USAGE_SUBCATEGORY("distance_sensor");
	PRINT_MODULE_USAGE_COMMAND_DESCR("start", "Start driver");
	PRINT_MODULE_USAGE_PARAMS_I2C_SPI_DRIVER(true, false);
	PRINT_MODULE_USAGE_PARAM_INT('R', 25, 1, 25, "Sensor rotation - downward facing by default", true);
	PRINT_MODULE_USAGE_DEFAULT_COMMANDS();
}

extern "C" int vl53l1x_main(int argc, char *argv[])
{
	// Passes the class to the shared command handler together with this chip's defaults: address
	// 0x29 and a 400 kHz bus clock.
	return rangefinder_command<VL53L1X>(argc, argv, MODULE_NAME, VL53L1X::kDefaultAddress, 400000);
}
