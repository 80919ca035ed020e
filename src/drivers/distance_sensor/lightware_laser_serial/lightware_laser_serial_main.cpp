// The lightware_laser_serial shell command.

#include "LightwareLaserSerial.hpp"

#include <serial_rangefinder.h>

#include <kav_platform_common/module_usage.h>

namespace
{
LightwareLaserSerial *g_dev{nullptr};

void usage()
{
	PRINT_MODULE_USAGE_NAME("lightware_laser_serial", "driver");
	PRINT_MODULE_USAGE_SUBCATEGORY("distance_sensor");
	PRINT_MODULE_USAGE_COMMAND_DESCR("start", "Start driver");
	PRINT_MODULE_USAGE_PARAM_STRING('d', nullptr, nullptr, "Serial device", false);
	PRINT_MODULE_USAGE_PARAM_INT('R', 25, 0, 25, "Sensor rotation - downward facing by default", true);
	PRINT_MODULE_USAGE_COMMAND_DESCR("stop", "Stop driver");
}
} // namespace

extern "C" int lightware_laser_serial_main(int argc, char *argv[])
{
	return serial_rangefinder::run_verb(g_dev, serial_rangefinder::parse(argc, argv, nullptr), "no device specified", usage);
}
