// Walks over the board's bus tables and the list of running instances.

#include "i2c_spi_buses.h"

#include <chip/stm32_gpio.h>
#include <lib/drivers/device/Device.hpp>

#include <string.h>

namespace
{

// Guards instances_head and the _next links. BusInstanceIterator takes it in its constructor and
// gives it back in its destructor, so the methods here that touch the list do not lock.
kav_mutex_t instances_mutex = KAV_MUTEX_INITIALIZER;
I2CSPIInstance *instances_head = nullptr;

// The table ends at its full size or at the first entry with bus -1; the bound is tested first so
// that the entry is not read past the array.
bool valid_bus_entry(int index)
{
	return index < SPI_BUS_MAX_BUS_ITEMS && kav_spi_buses[index].bus != -1;
}

SPIBusIterator::FilterType spi_filter(I2CSPIBusOption option)
{
	return option == I2CSPIBusOption::SPIExternal ? SPIBusIterator::FilterType::ExternalBus :
	       SPIBusIterator::FilterType::InternalBus;
}

I2CBusIterator::FilterType i2c_filter(I2CSPIBusOption option)
{
	switch (option) {
	case I2CSPIBusOption::I2CInternal: return I2CBusIterator::FilterType::InternalBus;

	case I2CSPIBusOption::I2CExternal: return I2CBusIterator::FilterType::ExternalBus;

	default: return I2CBusIterator::FilterType::All;
	}
}

// For external SPI the bus number is a position among the external buses, counted from 1, so "not
// given" has to become 1. For internal buses -1 stays and matches every bus.
int spi_requested_bus(const BusCLIArguments &cli)
{
	if (cli.bus_option == I2CSPIBusOption::SPIExternal && cli.requested_bus == -1) {
		return 1;   // the first external bus
	}

	return cli.requested_bus;
}

} // namespace

bool SPIBusIterator::next()
{
	return _filter == FilterType::InternalBus ? nextInternal() : nextExternal();
}

// Resumes where the last match stopped: _index stays on the bus and the inner loop moves to the
// next slot, so a match in slot 0 is followed by slot 1. Only a step to another bus resets the
// slot to -1.
bool SPIBusIterator::nextInternal()
{
	for (; valid_bus_entry(_index); ++_index, _bus_device_index = -1) {
		const kav_spi_bus_t &b = kav_spi_buses[_index];

		if (b.is_external || (_bus != -1 && b.bus != _bus)) {
			continue;
		}

		while (++_bus_device_index < SPI_BUS_MAX_DEVICES) {
			const kav_spi_bus_device_t &d = b.devices[_bus_device_index];

			// The chip select is compared by pin number alone, without the port: 13 matches a
			// select on PC13.
			if (d.cs_gpio != 0 && (d.devid >> 16) == KAV_SPIDEVTYPE_SENSOR && d.devtype_driver == _devid_driver_index
			    && (_chipselect == -1 || int(d.cs_gpio & GPIO_PIN_MASK) == _chipselect)) {
				return true;
			}
		}
	}

	return false;
}

bool SPIBusIterator::nextExternal()
{
	// An external bus yields one candidate at most. Stepping past it here also keeps it from being
	// counted twice below.
	if (_bus_device_index >= 0) {   // past the bus of the last candidate
		++_index;
		_bus_device_index = -1;
	}

	for (; valid_bus_entry(_index); ++_index) {
		const kav_spi_bus_t &b = kav_spi_buses[_index];

		// The counter moves only for external buses, because the left side of the || ends the test
		// for internal ones.
		if (!b.is_external || ++_external_bus_counter != _bus) {
			continue;
		}

		// Here the chip select is a slot number counted from 1: 2 means slot 1, and -1 takes the
		// first slot.
		const int slot = _chipselect == -1 ? 0 : _chipselect - 1;

		if (slot >= 0 && slot < SPI_BUS_MAX_DEVICES && b.devices[slot].cs_gpio != 0) {
			_bus_device_index = slot;
			return true;
		}
	}

	return false;
}

bool I2CBusIterator::next()
{
	while (++_index < I2C_BUS_MAX_BUS_ITEMS && kav_i2c_buses[_index].bus != -1) {
		const kav_i2c_bus_t &b = kav_i2c_buses[_index];

		if (_filter == FilterType::InternalBus && b.is_external) {
			continue;
		}

		if (_filter == FilterType::ExternalBus) {
			if (!b.is_external) {
				continue;
			}

			// Counted before the bus number is compared, so the index is the position among all
			// external buses even when earlier ones are skipped.
			++_external_bus_counter;
		}

		if (_bus == -1 || _bus == b.bus) {
			return true;
		}
	}

	return false;
}

BusInstanceIterator::BusInstanceIterator(const char *module_name, const BusCLIArguments &cli_arguments,
		uint16_t devid_driver_index) :
	_module_name(module_name),
	_bus_option(cli_arguments.bus_option),
	_devid_driver_index(devid_driver_index),
	_i2c_address(cli_arguments.i2c_address),
	_spi_bus_iterator(spi_filter(cli_arguments.bus_option), devid_driver_index, int16_t(cli_arguments.chipselect),
			  spi_requested_bus(cli_arguments)),
	_i2c_bus_iterator(i2c_filter(cli_arguments.bus_option), cli_arguments.requested_bus)
{
	kav_mutex_lock(&instances_mutex);
}

BusInstanceIterator::~BusInstanceIterator()
{
	kav_mutex_unlock(&instances_mutex);
}

// Counts by module name alone, over all bus kinds and device types, unlike next() and
// findInstance().
int BusInstanceIterator::runningInstancesCount() const
{
	int count = 0;

	for (I2CSPIInstance *i = instances_head; i; i = i->_next) {
		count += strcmp(i->_module_name, _module_name) == 0;
	}

	return count;
}

// Several devices can share a bus, so SPI is told apart by table slot and I2C by address. The
// address is cast to int8_t to compare equal to the signed value that get_i2c_address() returns.
I2CSPIInstance *BusInstanceIterator::findInstance() const
{
	const int bus_device_index = isSPI() ? _spi_bus_iterator.busDeviceIndex() : -1;

	for (I2CSPIInstance *i = instances_head; i; i = i->_next) {
		if (strcmp(i->_module_name, _module_name) == 0 && i->_bus_option == _bus_option && i->_bus == bus()
		    && i->_devid_driver_index == _devid_driver_index && i->_bus_device_index == bus_device_index
		    && (!isI2C() || i->get_i2c_address() == int8_t(_i2c_address))) {
			return i;
		}
	}

	return nullptr;
}

// With a bus option this returns true for every matching table entry, and instance() is null where
// nothing runs yet. Without one it walks the running instances.
bool BusInstanceIterator::next()
{
	if (isSPI() || isI2C()) {
		if (!(isSPI() ? _spi_bus_iterator.next() : _i2c_bus_iterator.next())) {
			_current_instance = nullptr;
			return false;
		}

		_current_instance = findInstance();
		return true;
	}

	I2CSPIInstance *i = _started ? _next_instance : instances_head;
	_started = true;

	for (; i; i = i->_next) {
		if (strcmp(i->_module_name, _module_name) == 0 && i->_devid_driver_index == _devid_driver_index) {
			_current_instance = i;
			// Saved now, because the caller may unlink the current instance before the next call.
			_next_instance = i->_next;
			return true;
		}
	}

	_current_instance = nullptr;
	_next_instance = nullptr;
	return false;
}

// Appends at the tail, so the list keeps the order of starting, and makes the new instance the
// current one.
void BusInstanceIterator::addInstance(I2CSPIInstance *instance)
{
	I2CSPIInstance **tail = &instances_head;

	while (*tail) {
		tail = &(*tail)->_next;
	}

	instance->_next = nullptr;
	*tail = instance;
	_current_instance = instance;
}

// Only unlinks; deleting the instance is left to the caller. With no current instance the list
// stays as it is.
void BusInstanceIterator::removeInstance()
{
	for (I2CSPIInstance **p = &instances_head; *p; p = &(*p)->_next) {
		if (*p == _current_instance) {
			*p = _current_instance->_next;
			_current_instance->_next = nullptr;
			_current_instance = nullptr;
			return;
		}
	}
}

board_bus_types BusInstanceIterator::busType() const
{
	return isSPI() ? BOARD_SPI_BUS : (isI2C() ? BOARD_I2C_BUS : BOARD_INVALID_BUS);
}

// With a bus option, valid only after next() returned true: the I2C index starts at -1, in front
// of the table.
int BusInstanceIterator::bus() const
{
	if (isSPI()) {
		return _spi_bus_iterator.bus().bus;
	}

	return isI2C() ? _i2c_bus_iterator.bus().bus : -1;
}

uint32_t BusInstanceIterator::devid() const
{
	return isSPI() ? _spi_bus_iterator.devid() : 0;
}

spi_drdy_gpio_t BusInstanceIterator::DRDYGPIO() const
{
	return isSPI() ? _spi_bus_iterator.DRDYGPIO() : 0;
}

bool BusInstanceIterator::external() const
{
	if (isSPI()) {
		return _spi_bus_iterator.external();
	}

	return isI2C() && _i2c_bus_iterator.bus().is_external;
}

int BusInstanceIterator::externalBusIndex() const
{
	if (isSPI()) {
		return _spi_bus_iterator.externalBusIndex();
	}

	return isI2C() ? _i2c_bus_iterator.externalBusIndex() : 0;
}

int BusInstanceIterator::busDeviceIndex() const
{
	return isSPI() ? _spi_bus_iterator.busDeviceIndex() : -1;
}
