// The tfmini shell command.

#include "TFMINI.hpp"

#include <serial_rangefinder.h>

#include <kav_platform_common/log.h>
#include <kav_platform_common/module_usage.h>

#include <new>
#include <string.h>

namespace
{
// The one running instance, or null when stopped. start() creates it, and a failed start or the
// stop command deletes it.
TFMINI *g_dev{nullptr};

void usage()
{
	PRINT_MODULE_USAGE_NAME("tfmini", "driver");
	PRINT_MODULE_USAGE_SUBCATEGORY("distance_sensor");
	PRINT_MODULE_USAGE_COMMAND_DESCR("start", "Start driver");
	PRINT_MODULE_USAGE_PARAM_STRING('d', "/dev/ttyS3", nullptr, "Serial device", false);
	PRINT_MODULE_USAGE_PARAM_INT('R', 25, 0, 25, "Sensor rotation - downward facing by default", true);
	PRINT_MODULE_USAGE_COMMAND_DESCR("status", "Driver status");
	PRINT_MODULE_USAGE_COMMAND_DESCR("stop", "Stop driver");
	PRINT_MODULE_USAGE_COMMAND_DESCR("status", "Print driver status");
}

int start(const char *port, uint8_t rotation)
{
	if (g_dev != nullptr) {
		KAV_ERR("already started");
		return -1;
	}

	g_dev = new (std::nothrow) TFMINI(port, rotation);

	// The null test comes first because the nothrow new returns null when memory runs out;
	// deleting null is harmless.
	if (g_dev == nullptr || g_dev->init() != 0) {
		delete g_dev;
		// Without this reset a later start would be refused as already started, and status would
		// use a deleted object.
		g_dev = nullptr;
		KAV_ERR("driver start failed");
		return -1;
	}

	return 0;
}
} // namespace

extern "C" int tfmini_main(int argc, char *argv[])
{
	const serial_rangefinder::Args a = serial_rangefinder::parse(argc, argv, "/dev/ttyS3");

	if (a.bad_option) {
		KAV_WARN("Unknown option!");
		usage();
		return -1;
	}

	if (a.verb == nullptr) {
		KAV_ERR("unrecognized command");
		usage();
		return -1;
	}

	// Checked before the verb is matched, so an empty device path is refused for stop and status
	// too.
	if (a.port == nullptr || a.port[0] == '\0') {
		KAV_ERR("Please specify device path!");
		usage();
		return -1;
	}

	if (strcmp(a.verb, "start") == 0) {
		return start(a.port, a.rotation);
	}

	if (strcmp(a.verb, "stop") == 0) {
		if (g_dev == nullptr) {
			KAV_ERR("driver not running");
			return -1;
		}

		KAV_INFO("stopping driver");
		// The destructor stops the work item and closes the port before the object goes away.
		delete g_dev;
		g_dev = nullptr;
		KAV_INFO("driver stopped");
		return 0;
	}

	if (strcmp(a.verb, "status") == 0) {
		if (g_dev == nullptr) {
			KAV_ERR("driver not running");
			return -1;
		}

		g_dev->print_info();
		return 0;
	}

	KAV_ERR("unrecognized command");
	usage();
	return -1;
}
