/*
 * Opens the bus master, refuses a bus that runs faster than the device allows, then probes and
 * registers the device. A failure after opening closes the master again, so init() can be tried
 * afresh. transfer() needs the master that init() opened, and probe() may already use it. The bus
 * clocks are one table shared by all instances.
 */
#include "I2C.hpp"

#include <kav_platform_common/log.h>

namespace device
{

uint32_t I2C::_bus_clocks[4] = {100000, 100000, 100000, 100000};

I2C::I2C(uint8_t device_type, const char *name, int bus, uint16_t address, uint32_t frequency) :
	CDev(name, nullptr),
	_frequency(frequency)
{
	_device_id.devid = make_device_id(DeviceBusType_I2C, uint8_t(bus), uint8_t(address), device_type);
}

I2C::I2C(const I2CSPIDriverConfig &config) :
	I2C(uint8_t(config.devid_driver_index), config.module_name, config.bus, config.i2c_address,
	    uint32_t(config.bus_frequency))
{
}

I2C::~I2C()
{
	if (_dev) {
		stm32_i2cbus_uninitialize(_dev);
		_dev = nullptr;
	}
}

bool I2C::external() const
{
	return kav_i2c_device_external(_device_id.devid);
}

int I2C::init()
{
	// Once init() has succeeded the master stays open, so a further call returns 0 without a
	// second probe.
	if (_dev != nullptr) {
		return 0;
	}

	const int bus = get_device_bus();
	_dev = stm32_i2cbus_initialize(bus);

	if (_dev == nullptr) {
		if (_debug_enabled) {
			KAV_INFO_RAW("%s failed to init I2C\n", get_name());
		}

		return -ENOENT;
	}

	uint32_t &bus_clock = _bus_clocks[bus - 1];
	int ret;

	// With the bus at 100000 Hz, a device limited to 50000 gets -EINVAL and is not probed, while
	// one that allows 400000 runs at 100000.
	if (bus_clock > _frequency) {
		KAV_INFO_RAW("%s FAIL: too slow for bus #%u: %u KHz, device max: %lu KHz)\n", get_name(), unsigned(bus),
			     unsigned(bus_clock / 1000), (unsigned long)(_frequency / 1000));
		ret = -EINVAL;

	} else {
		// An entry of 0 passes the check above; this device's limit then becomes the clock for
		// later devices on the bus too.
		if (bus_clock == 0) {
			bus_clock = _frequency;
		}

		ret = probe();

		if (ret != 0) {
			if (_debug_enabled) {
				KAV_INFO_RAW("%s probe failed\n", get_name());
			}

		} else {
			ret = CDev::init();

			if (ret != 0 && _debug_enabled) {
				KAV_INFO_RAW("%s cdev init failed\n", get_name());
			}
		}
	}

	if (ret == 0) {
		if (_debug_enabled) {
			KAV_INFO_RAW("%s on I2C bus %d at 0x%02x (bus: %u KHz, max: %lu KHz)\n", get_name(), bus,
				     get_device_address(), unsigned(bus_clock / 1000), (unsigned long)(_frequency / 1000));
		}

		return 0;
	}

	stm32_i2cbus_uninitialize(_dev);
	_dev = nullptr;
	return ret;
}

int I2C::transfer(const uint8_t *send, unsigned send_len, uint8_t *recv, unsigned recv_len)
{
	if (_dev == nullptr) {
		kav_log_modulename(_KAV_LOG_LEVEL_ERROR, "drivers__device", "I2C device not opened");
		return -1;
	}

	if (send_len == 0 && recv_len == 0) {
		return -EINVAL;
	}

	// Clock and address are read anew on each call, so a changed device address holds from the
	// next transfer.
	const uint32_t clock = bus_clock(get_device_bus());
	const uint16_t address = get_device_address();
	i2c_msg_s msgs[2];
	int count = 0;

	if (send_len > 0) {
		msgs[count++] = {clock, address, 0, const_cast<uint8_t *>(send), int32_t(send_len)};
	}

	if (recv_len > 0) {
		msgs[count++] = {clock, address, I2C_M_READ, recv, int32_t(recv_len)};
	}

	// Each attempt sends the whole message list again, the write part included. With _retries at 2
	// there are up to three attempts and two resets, as the last failure is not followed by one.
	for (unsigned attempt = 0; attempt <= _retries; ++attempt) {
		if (_debug_enabled) {
			KAV_INFO_RAW("%s transfer out %p/%u  in %p/%u\n", get_name(), static_cast<const void *>(send), send_len,
				     static_cast<void *>(recv), recv_len);
		}

		const int ret = I2C_TRANSFER(_dev, msgs, count);

		if (ret == 0) {
			return 0;
		}

		if (_debug_enabled) {
			KAV_INFO_RAW("%s I2C transfer failed, result %d\n", get_name(), ret);
		}

		if (attempt < _retries) {
			if (_debug_enabled) {
				KAV_INFO_RAW("%s I2C bus: %d, Addr: %X, I2C_RESET %d/%d\n", get_name(), get_device_bus(),
					     address, int(attempt + 1), int(_retries));
			}

			I2C_RESET(_dev);
		}
	}

	return -1;
}

} // namespace device
