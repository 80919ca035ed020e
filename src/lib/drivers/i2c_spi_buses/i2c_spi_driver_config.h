#pragma once
// What a bus driver instance is created with: the bus, chip or address and options of its start.

#include <stdint.h>

#include <board_bus/board_bus.h>
#include <chip/spi.h>
#include <kav_platform_common/kav_work_queue/WorkQueueManager.hpp>
#include <lib/conversion/rotation.h>

enum class I2CSPIBusOption : uint8_t {
	All = 0,
	I2CInternal = 1,
	I2CExternal = 2,
	SPIInternal = 3,
	SPIExternal = 4,
};

enum board_bus_types {
	BOARD_INVALID_BUS = 0,
	BOARD_SPI_BUS = 1,
	BOARD_I2C_BUS = 2,
};

struct I2CSPIDriverConfig {
	const char *module_name;
	uint16_t devid_driver_index;
	I2CSPIBusOption bus_option;
	board_bus_types bus_type;
	int bus;
	uint8_t i2c_address;
	int bus_frequency;
	spi_drdy_gpio_t drdy_gpio;
	enum spi_mode_e spi_mode;
	uint32_t spi_devid;
	int bus_device_index;
	enum Rotation rotation;
	bool quiet_start;
	bool keep_running;
	int custom1;
	int custom2;
	void *custom_data;
	const kav::wq_config_t &wq_config;
};
