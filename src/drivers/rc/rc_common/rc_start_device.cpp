/*
 * Walks the options, keeps the value of the last -d, and returns it only once its length is
 * checked.
 */
#include "rc_start_device.hpp"

#include <kav_platform_common/getopt.h>
#include <kav_platform_common/log.h>

#include <string.h>

const char *rc_start_device(int argc, char *argv[], const char *no_device_text)
{
	int myoptind = 1;
	const char *myoptarg = nullptr;
	const char *device = nullptr;
	int ch;

	while ((ch = kav_getopt(argc, argv, "d:", &myoptind, &myoptarg)) != -1) {
		switch (ch) {
		case 'd':
			device = myoptarg;
			break;

		default:
			KAV_WARN("unrecognized flag");
			return nullptr;
		}
	}

	// Nineteen characters and the NUL just fill a 20-byte buffer such as SbusRc::_device.
	if (device == nullptr || device[0] == '\0' || strlen(device) > 19) {
		KAV_ERR("%s", no_device_text);
		return nullptr;
	}

	return device;
}
