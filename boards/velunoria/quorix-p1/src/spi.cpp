// SPI buses of the board: devices, chip selects and data-ready lines; the chip-select hooks.

#include <board_bus/board_bus.h>

#include <chip/stm32_gpio.h>
#include <kav_platform_common/log.h>

#include <stdlib.h>

namespace
{

// Chip-select outputs start high (deselected); data-ready lines are interrupt inputs.
constexpr uint32_t cs(uint32_t port, uint32_t pin)
{
	return GPIO_OUTPUT | GPIO_PUSHPULL | GPIO_SPEED_50MHz | GPIO_OUTPUT_SET | port | pin;
}

constexpr uint32_t drdy(uint32_t port, uint32_t pin)
{
	return GPIO_INPUT | GPIO_FLOAT | GPIO_EXTI | port | pin;
}

constexpr uint16_t kIcm20649 = 0x25;
constexpr uint16_t kMs5611 = 0x3d;
constexpr uint16_t kRm3100 = 0x07;
constexpr uint16_t kIcm20602 = 0x38;

constexpr kav_spi_bus_device_t sensor(uint32_t cs_gpio, uint32_t drdy_gpio, uint16_t devtype)
{
	return {cs_gpio, drdy_gpio, KAV_SPIDEV_ID(KAV_SPIDEVTYPE_SENSOR, devtype), devtype};
}

const kav_spi_bus_t *find_bus(int bus)
{
	for (const kav_spi_bus_t &b : kav_spi_buses) {
		if (b.bus == bus) {
			return &b;
		}
	}

	return nullptr;
}

void select_on_bus(int bus, uint32_t devid, bool selected)
{
	const kav_spi_bus_t *b = find_bus(bus);

	if (b == nullptr) {
		return;
	}

	for (const kav_spi_bus_device_t &d : b->devices) {
		if (d.cs_gpio == 0) {
			break;
		}

		if (d.devid == devid) {
			stm32_gpiowrite(d.cs_gpio, !selected);
		}
	}
}

} // namespace

const kav_spi_bus_t kav_spi_buses[SPI_BUS_MAX_BUS_ITEMS] = {
	{
		{
			sensor(cs(GPIO_PORTC, GPIO_PIN2), drdy(GPIO_PORTD, GPIO_PIN15), kIcm20649),
			sensor(cs(GPIO_PORTD, GPIO_PIN7), 0, kMs5611),
		},
		0, 1, false, false
	},
	{
		{
			{cs(GPIO_PORTD, GPIO_PIN10), 0, KAV_SPIDEV_ID(KAV_SPIDEVTYPE_FLASH, 0), 0},   // parameter FRAM
		},
		0, 2, false, true
	},
	{
		{
			sensor(cs(GPIO_PORTE, GPIO_PIN4), 0, kIcm20649),
			sensor(cs(GPIO_PORTC, GPIO_PIN15), 0, kRm3100),
			sensor(cs(GPIO_PORTC, GPIO_PIN13), 0, kIcm20602),
			sensor(cs(GPIO_PORTC, GPIO_PIN14), 0, kMs5611),
		},
		0, 4, false, false
	},
	{{}, 0, -1, false, false},
	{{}, 0, -1, false, false},
	{{}, 0, -1, false, false},
};

bool kav_spi_bus_external(const kav_spi_bus_t &bus)
{
	return bus.is_external;
}

bool kav_spi_bus_requires_locking(int bus)
{
	const kav_spi_bus_t *b = find_bus(bus);
	return b == nullptr || b->requires_locking;
}

int kav_find_spi_bus(uint32_t devid)
{
	for (const kav_spi_bus_t &b : kav_spi_buses) {
		if (b.bus < 0) {
			break;
		}

		if (b.is_external) {
			continue;
		}

		for (const kav_spi_bus_device_t &d : b.devices) {
			if (d.cs_gpio != 0 && (d.devid >> 16) == (devid >> 16) && d.devtype_driver == (devid & 0xffff)) {
				return b.bus;
			}
		}
	}

	return -1;
}

void board_control_spi_sensors_power(bool enable, int bus_mask)
{
	for (const kav_spi_bus_t &b : kav_spi_buses) {
		if (b.bus > 0 && (bus_mask & (1 << (b.bus - 1))) && b.power_enable_gpio != 0) {
			stm32_gpiowrite(b.power_enable_gpio, enable);
		}
	}
}

void board_control_spi_sensors_power_configgpio()
{
	for (const kav_spi_bus_t &b : kav_spi_buses) {
		if (b.bus > 0 && b.power_enable_gpio != 0) {
			stm32_configgpio(b.power_enable_gpio);
		}
	}
}

void stm32_spiinitialize()
{
	board_control_spi_sensors_power_configgpio();
	board_control_spi_sensors_power(true, 0xffff);

	static const int kBuses[] = {1, 2, 4};

	for (int bus : kBuses) {
		const kav_spi_bus_t *b = find_bus(bus);

		if (b == nullptr) {
			KAV_PANIC("SPI bus %d missing from the bus table", bus);
			abort();
		}

		for (const kav_spi_bus_device_t &d : b->devices) {
			if (d.cs_gpio != 0) {
				stm32_configgpio(d.cs_gpio);
			}
		}
	}
}

extern "C" {

void stm32_spi1select(struct spi_dev_s *, uint32_t devid, bool selected)
{
	select_on_bus(1, devid, selected);
}

void stm32_spi2select(struct spi_dev_s *, uint32_t devid, bool selected)
{
	select_on_bus(2, devid, selected);
}

void stm32_spi4select(struct spi_dev_s *, uint32_t devid, bool selected)
{
	select_on_bus(4, devid, selected);
}

uint8_t stm32_spi1status(struct spi_dev_s *, uint32_t)
{
	return SPI_STATUS_PRESENT;
}

uint8_t stm32_spi2status(struct spi_dev_s *, uint32_t)
{
	return SPI_STATUS_PRESENT;
}

uint8_t stm32_spi4status(struct spi_dev_s *, uint32_t)
{
	return SPI_STATUS_PRESENT;
}

} // extern "C"
