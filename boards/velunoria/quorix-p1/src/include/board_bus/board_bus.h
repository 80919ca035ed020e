#pragma once
// The board's SPI and I2C bus tables and their lookups.

#include <stdbool.h>
#include <stdint.h>

#include <chip/spi.h>

// SPI chip-select device id: a type in the upper 16 bits, an index (for sensors the driver's device
// type) in the lower 16.
#define KAV_SPIDEV_ID(type, index) ((uint32_t)(((uint32_t)(type) << 16) | ((uint32_t)(index) & 0xffffu)))
#define KAV_SPIDEVTYPE_FLASH  0x0002u
#define KAV_SPIDEVTYPE_SENSOR 0x1000u

#define SPI_BUS_MAX_DEVICES   6
#define SPI_BUS_MAX_BUS_ITEMS 6
#define I2C_BUS_MAX_BUS_ITEMS 4

typedef uint32_t spi_drdy_gpio_t;

struct kav_spi_bus_device_t {
	uint32_t cs_gpio;            // 0: unused slot
	spi_drdy_gpio_t drdy_gpio;   // 0: none
	uint32_t devid;
	uint16_t devtype_driver;
};

struct kav_spi_bus_t {
	kav_spi_bus_device_t devices[SPI_BUS_MAX_DEVICES];
	uint32_t power_enable_gpio;  // 0: none
	int8_t bus;                  // -1 ends the table
	bool is_external;
	bool requires_locking;
};

struct kav_i2c_bus_t {
	int bus;                     // -1: unused
	bool is_external;
};

extern const kav_spi_bus_t kav_spi_buses[SPI_BUS_MAX_BUS_ITEMS];
extern const kav_i2c_bus_t kav_i2c_buses[I2C_BUS_MAX_BUS_ITEMS];

// The table's flag of an I2C bus number; true for a bus the table does not list.
bool kav_i2c_bus_external(int bus);
// The same for the bus field (bits 3..7) of a device id.
bool kav_i2c_device_external(uint32_t device_id);

bool kav_spi_bus_external(const kav_spi_bus_t &bus);
// The table's flag; true for a bus the table does not list.
bool kav_spi_bus_requires_locking(int bus);
// The first internal bus with a device of the same devid type and driver device type; -1 when none.
int kav_find_spi_bus(uint32_t devid);

// Configures the power-enable pins, powers the sensors and configures every chip-select pin.
void stm32_spiinitialize(void);
void board_control_spi_sensors_power(bool enable, int bus_mask);
void board_control_spi_sensors_power_configgpio(void);
