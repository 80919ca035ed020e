// The vl53l0x shell command.

#include "VL53L0X.hpp"

#include <kav_platform_common/log.h>
#include <kav_platform_common/module_usage.h>
#include <lib/drivers/rangefinder/rangefinder_command.h>

// Defines the static member that the class declares, kept beside the command that offers it.
void VL53L0X::print_usage()
{
	PRINT_MODULE_USAGE_NAME("vl53l0x", "driver");
	PRINT_MODULE_USAGE_SUBCATEGORY("distance_sensor");
	PRINT_MODULE_USAGE_COMMAND_DESCR("start", "Start driver");
	// The two flags announce I2C options and no SPI ones.
	PRINT_MODULE_USAGE_PARAMS_I2C_SPI_DRIVER(true, false);
	PRINT_MODULE_USAGE_PARAM_INT('R', 25, 0, 25, "Sensor rotation - downward facing by default", true);
	PRINT_MODULE_USAGE_DEFAULT_COMMANDS();
}

extern "C" int vl53l0x_main(int argc, char *argv[])
{
	// Supplies the defaults for this chip: address 0x29 and a 400 kHz bus clock.
	return rangefinder_command<VL53L0X>(argc, argv, MODULE_NAME, VL53L0X::kDefaultAddress, 400000);
}
