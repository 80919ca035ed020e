#pragma once
// A device that also exposes a device file.

#include <lib/cdev/CDev.hpp>

#include "Device.hpp"

namespace device
{

class CDev : public Device, public cdev::CDev
{
public:
	CDev(const char *name, const char *devname) : Device(name), cdev::CDev(devname) {}
	~CDev() override = default;

	// Registers the device file only when a path was given.
	int init() override;

	using Device::ioctl;
	int ioctl(cdev::file_t *filep, int cmd, unsigned long arg) override { return cdev::CDev::ioctl(filep, cmd, arg); }
};

} // namespace device
