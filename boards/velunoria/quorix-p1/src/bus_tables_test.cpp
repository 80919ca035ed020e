// The board's bus tables, their lookups and the chip-select hooks on the GPIO model.

#include <gtest/gtest.h>

#include <board_bus/board_bus.h>
#include <chip/stm32_gpio.h>
#include <kav_chip/gpio_model.h>

namespace
{

TEST(BoardBus, Lookups)
{
	EXPECT_EQ(kav_find_spi_bus(0x00020000), 2);                                   // the FRAM
	EXPECT_EQ(kav_find_spi_bus(KAV_SPIDEV_ID(KAV_SPIDEVTYPE_SENSOR, 0x3d)), 1);   // ms5611: bus 1 first
	EXPECT_EQ(kav_find_spi_bus(KAV_SPIDEV_ID(KAV_SPIDEVTYPE_SENSOR, 0x38)), 4);   // icm20602
	EXPECT_EQ(kav_find_spi_bus(KAV_SPIDEV_ID(KAV_SPIDEVTYPE_SENSOR, 0x99)), -1);

	EXPECT_FALSE(kav_spi_bus_requires_locking(1));
	EXPECT_TRUE(kav_spi_bus_requires_locking(2));
	EXPECT_TRUE(kav_spi_bus_requires_locking(3));   // not in the table

	EXPECT_TRUE(kav_i2c_bus_external(1));
	EXPECT_TRUE(kav_i2c_bus_external(2));
	EXPECT_TRUE(kav_i2c_bus_external(3));
	// I2C bus 1 device 0x1e (device type 0x46): bytes 0x09, 0x1e, 0x46.
	EXPECT_TRUE(kav_i2c_device_external(0x00461e09));
}

TEST(BoardBus, ChipSelectDrivesOnlyThatDevicesPin)
{
	stm32_spiinitialize();
	const uint32_t pc13 = GPIO_PORTC | GPIO_PIN13;
	const uint32_t pc14 = GPIO_PORTC | GPIO_PIN14;
	EXPECT_TRUE(kav::chip::gpio_level(pc13));   // configured deselected
	EXPECT_TRUE(kav::chip::gpio_level(pc14));

	struct spi_dev_s *bus4 = stm32_spibus_initialize(4);
	SPI_SELECT(bus4, KAV_SPIDEV_ID(KAV_SPIDEVTYPE_SENSOR, 0x38), true);
	EXPECT_FALSE(kav::chip::gpio_level(pc13));
	EXPECT_TRUE(kav::chip::gpio_level(pc14));
	SPI_SELECT(bus4, KAV_SPIDEV_ID(KAV_SPIDEVTYPE_SENSOR, 0x38), false);
	EXPECT_TRUE(kav::chip::gpio_level(pc13));
	EXPECT_EQ(SPI_STATUS(bus4, 0), SPI_STATUS_PRESENT);
}

} // namespace
