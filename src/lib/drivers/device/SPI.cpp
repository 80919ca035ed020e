/*
 * Opens an SPI bus, probes the device and runs 8-bit transfers under the locking chosen for the
 * bus. init() has to open the bus before transfer() works, and probe() already finds it open. The
 * bus handle is kept when the probe fails, so another init() goes straight to a new probe.
 * transfer() applies the locking, and exchange() does the work on the bus.
 */
#include "SPI.hpp"

#include <kav_os/irq.h>
#include <kav_platform_common/log.h>

namespace device
{

SPI::SPI(uint8_t device_type, const char *name, int bus, uint32_t device, enum spi_mode_e mode,
	 uint32_t frequency) :
	CDev(name, nullptr),
	_device(device),
	_mode(mode),
	_frequency(frequency),
	_locking_mode(kav_spi_bus_requires_locking(bus) ? LOCK_THREADS : LOCK_NONE)
{
	_device_id.devid = make_device_id(DeviceBusType_SPI, uint8_t(bus), uint8_t(device >> 8), device_type);
}

SPI::SPI(const I2CSPIDriverConfig &config) :
	SPI(uint8_t(config.devid_driver_index), config.module_name, config.bus, config.spi_devid, config.spi_mode,
	    uint32_t(config.bus_frequency))
{
}

bool SPI::external() const
{
	for (const kav_spi_bus_t &b : kav_spi_buses) {
		if (b.bus == get_device_bus()) {
			return kav_spi_bus_external(b);
		}
	}

	// A bus that is not in the table counts as external.
	return true;
}

int SPI::init()
{
	if (_dev == nullptr) {
		_dev = stm32_spibus_initialize(get_device_bus());

		if (_dev == nullptr) {
			if (_debug_enabled) {
				KAV_INFO_RAW("%s failed to init SPI\n", get_name());
			}

			return -ENOENT;
		}
	}

	// Releases the chip select before the probe's first transfer.
	SPI_SELECT(_dev, _device, false);

	int ret = probe();

	if (ret != 0) {
		if (_debug_enabled) {
			KAV_INFO_RAW("%s probe failed\n", get_name());
		}

		return ret;
	}

	ret = CDev::init();

	if (ret != 0) {
		if (_debug_enabled) {
			KAV_INFO_RAW("%s cdev init failed\n", get_name());
		}

		return ret;
	}

	if (_debug_enabled) {
		KAV_INFO_RAW("%s on SPI bus %d at %ld (%ld KHz)\n", get_name(), get_device_bus(), long(_device & 0xffff),
			     long(_frequency / 1000));
	}

	return 0;
}

int SPI::transfer(const uint8_t *send, uint8_t *recv, unsigned len)
{
	if (send == nullptr && recv == nullptr) {
		return -EINVAL;
	}

	if (_dev == nullptr) {
		return -ENODEV;   // init() has not opened the bus
	}

	// An interrupt handler cannot wait for a lock, so the locking mode is passed over here.
	if (up_interrupt_context()) {
		exchange(send, recv, len);
		return 0;
	}

	switch (_locking_mode) {
	case LOCK_THREADS:
		// The lock spans the bus settings as well as the data, so another thread that takes it
		// cannot change clock or mode in between.
		SPI_LOCK(_dev, true);
		exchange(send, recv, len);
		SPI_LOCK(_dev, false);
		break;

	case LOCK_PREEMPTION: {
			const irqstate_t flags = kav_enter_critical_section();
			exchange(send, recv, len);
			kav_leave_critical_section(flags);
			break;
		}

	case LOCK_NONE:
		exchange(send, recv, len);
		break;
	}

	return 0;
}

void SPI::exchange(const uint8_t *send, uint8_t *recv, unsigned len)
{
	// Set for each exchange, as other devices on the bus may use another clock or mode, and before
	// the select, so the chip sees no clock edge from a mode change.
	SPI_SETFREQUENCY(_dev, _frequency);
	SPI_SETMODE(_dev, _mode);
	SPI_SETBITS(_dev, 8);
	SPI_SELECT(_dev, _device, true);
	SPI_EXCHANGE(_dev, send, recv, len);
	SPI_SELECT(_dev, _device, false);
}

} // namespace device
