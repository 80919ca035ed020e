/*
 * Lets an error from the base set-up end init() before a device file is registered.
 */
#include "CDev.hpp"

namespace device
{

int CDev::init()
{
	int ret = Device::init();

	if (ret == 0 && get_devname() != nullptr) {
		ret = cdev::CDev::init();
	}

	return ret;
}

} // namespace device
