#include "serial_rangefinder.h"

#include <kav_platform_common/getopt.h>
#include <kav_os/fs.h>
#include <lib/drivers/device/Device.hpp>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace serial_rangefinder
{

uint32_t device_id(const char *port, uint8_t devtype)
{
	device::Device::DeviceId id{};
	id.devid_s.bus_type = device::Device::DeviceBusType_SERIAL;
	const size_t len = port != nullptr ? strlen(port) : 0;
	const char last = len > 0 ? port[len - 1] : '\0';
	id.devid_s.bus = (last >= '0' && last <= '9') ? uint8_t(last - '0') : 0;
	id.devid_s.address = 0;
	id.devid_s.devtype = devtype;
	return id.devid;
}

void stop_and_close(kav::ScheduledWorkItem &item, int *fd)
{
	item.ScheduleClear();
	item.Deinit();
	item.ScheduleClear();

	if (*fd >= 0) {
		kav_close(*fd);
		*fd = -1;
	}
}

Args parse(int argc, char *argv[], const char *default_port)
{
	Args a;
	a.port = default_port;
	int myoptind = 1;
	const char *myoptarg = nullptr;
	int ch;

	while ((ch = kav_getopt(argc, argv, "d:R:", &myoptind, &myoptarg)) != EOF) {
		switch (ch) {
		case 'd':
			a.port = myoptarg;
			break;

		case 'R': {
				char *end = nullptr;
				const long r = strtol(myoptarg, &end, 10);

				if (end == myoptarg || *end != '\0' || r < 0 || r > 25) {
					a.bad_option = true;

				} else {
					a.rotation = uint8_t(r);
				}

				break;
			}

		default:
			a.bad_option = true;
			break;
		}
	}

	a.verb = myoptind < argc ? argv[myoptind] : nullptr;
	return a;
}

} // namespace serial_rangefinder
