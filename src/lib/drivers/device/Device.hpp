/*
 * Packs where a sensor sits and what it is into one 32-bit number, and supplies defaults for the
 * calls a driver may override. Constructors and setters write that number through either view of a
 * union, whole or field by field, so the getters see each change at once. Unless overridden,
 * init() succeeds and the read, write and ioctl calls answer -ENODEV.
 */
#pragma once
// Base of every sensor instance: a name and a 32-bit device id (bus type, bus, address, device type).

#include <errno.h>
#include <stdint.h>

namespace device
{

class Device
{
public:
	enum DeviceBusType {
		DeviceBusType_UNKNOWN = 0,
		DeviceBusType_I2C = 1,
		DeviceBusType_SPI = 2,
		DeviceBusType_UAVCAN = 3,
		DeviceBusType_SIMULATION = 4,
		DeviceBusType_SERIAL = 5,
		DeviceBusType_MAVLINK = 6,
	};

	// The member order fixes the id's layout, first member lowest: bus type 1, bus 1, address 0x1e
	// and device type 0x46 give 1 + (1 << 3) = 0x09 in the low byte and 0x00461e09 in all. The bus
	// has 5 bits, so it can hold 0 to 31.
	struct DeviceStructure {
		DeviceBusType bus_type : 3;
		uint8_t bus : 5;       // board numbering, I2C and SPI from 1
		uint8_t address;       // I2C address, or bits 8..15 of the SPI chip-select id
		uint8_t devtype;       // driver-specific device type
	};

	union DeviceId {
		struct DeviceStructure devid_s;
		uint32_t devid;
	};

	Device(const Device &) = delete;
	Device &operator=(const Device &) = delete;
	virtual ~Device() = default;

	virtual int init() { return 0; }
	virtual int read(unsigned, void *, unsigned) { return -ENODEV; }
	virtual int write(unsigned, void *, unsigned) { return -ENODEV; }
	virtual uint8_t read_reg(unsigned) { return uint8_t(-ENODEV); }
	virtual int write_reg(unsigned, uint8_t) { return -ENODEV; }
	virtual int ioctl(unsigned, unsigned &) { return -ENODEV; }
	virtual bool external() const { return false; }

	uint32_t get_device_id() const { return _device_id.devid; }
	void set_device_id(uint32_t devid) { _device_id.devid = devid; }

	DeviceBusType get_device_bus_type() const { return _device_id.devid_s.bus_type; }
	void set_device_bus_type(DeviceBusType bus_type) { _device_id.devid_s.bus_type = bus_type; }
	uint8_t get_device_bus() const { return _device_id.devid_s.bus; }
	void set_device_bus(uint8_t bus) { _device_id.devid_s.bus = bus; }
	uint8_t get_device_address() const { return _device_id.devid_s.address; }
	// Keeps only the low 8 bits of the address.
	void set_device_address(int address) { _device_id.devid_s.address = uint8_t(address); }
	uint8_t get_device_type() const { return _device_id.devid_s.devtype; }
	void set_device_type(uint8_t devtype) { _device_id.devid_s.devtype = devtype; }

	const char *get_name() const { return _name; }
	void set_debug_enabled(bool enabled) { _debug_enabled = enabled; }

	static uint32_t make_device_id(DeviceBusType bus_type, uint8_t bus, uint8_t address, uint8_t devtype)
	{
		DeviceId id{};
		id.devid_s.bus_type = bus_type;
		id.devid_s.bus = bus;
		id.devid_s.address = address;
		id.devid_s.devtype = devtype;
		return id.devid;
	}

protected:
	// Only the pointer is kept, so the string must outlive the device.
	explicit Device(const char *name) : _name(name) { _device_id.devid = 0; }
	Device(const char *name, uint32_t device_id) : _name(name) { _device_id.devid = device_id; }
	// Takes no name, so get_name() returns null for a device built this way.
	Device(DeviceBusType bus_type, uint8_t bus, uint8_t address, uint8_t devtype = 0)
	{
		_device_id.devid = make_device_id(bus_type, bus, address, devtype);
	}

	union DeviceId _device_id {};
	const char *_name{nullptr};
	bool _debug_enabled{false};
};

} // namespace device
