// The ulanding_radar shell command.

#include "AerotennaULanding.hpp"

#include <serial_rangefinder.h>

#include <kav_platform_common/module_usage.h>

namespace
{
// Stays null until an instance exists; the start and stop verbs work on this one pointer, so there
// is one radar per process image.
AerotennaULanding *g_dev{nullptr};

void usage()
{
	// Help text only: the port is listed as required, while -R may be left out and then means 25.
	PRINT_MODULE_USAGE_NAME("ulanding_radar", "driver");
	PRINT_MODULE_USAGE_SUBCATEGORY("distance_sensor");
	PRINT_MODULE_USAGE_COMMAND_DESCR("start", "Start driver");
	PRINT_MODULE_USAGE_PARAM_STRING('d', "/dev/ttyS3", nullptr, "Serial device", false);
	PRINT_MODULE_USAGE_PARAM_INT('R', 25, 0, 25, "Sensor rotation - downward facing by default", true);
	PRINT_MODULE_USAGE_COMMAND_DESCR("stop", "Stop driver");
}
} // namespace

extern "C" int ulanding_radar_main(int argc, char *argv[])
{
	// The verb runs on g_dev, and usage is passed along as the help printer.
	return serial_rangefinder::run_verb(g_dev, serial_rangefinder::parse(argc, argv, nullptr), "serial port required", usage);
}
