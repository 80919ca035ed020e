// I2C buses of the board: both are external connectors.

#include <board_bus/board_bus.h>

const kav_i2c_bus_t kav_i2c_buses[I2C_BUS_MAX_BUS_ITEMS] = {
	{2, true},
	{1, true},
	{-1, false},
	{-1, false},
};

bool kav_i2c_bus_external(int bus)
{
	for (const kav_i2c_bus_t &b : kav_i2c_buses) {
		if (b.bus == bus) {
			return b.is_external;
		}
	}

	return true;
}

bool kav_i2c_device_external(uint32_t device_id)
{
	return kav_i2c_bus_external(int((device_id >> 3) & 0x1f));
}
