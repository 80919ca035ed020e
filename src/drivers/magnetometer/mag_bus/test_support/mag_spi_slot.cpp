/*
 * Lets a test run a magnetometer driver against a simulated chip on SPI. Unit keeps the chip
 * attached to one bus and chip select for its own lifetime, and start builds a configuration for
 * that same slot and hands the created driver to the caller. The buses are initialized first, and
 * a Unit has to exist before start for the probe to find a chip.
 */
#include "mag_spi_slot.h"

#include <board_bus/board_bus.h>
#include <chip/spi.h>
#include <chip/stm32_gpio.h>
#include <gtest/gtest.h>
#include <kav_chip/spi_model.h>
#include <kav_platform_common/kav_work_queue/WorkItemSingleShot.hpp>
#include <kav_platform_common/kav_work_queue/WorkQueueManager.hpp>
#include <lib/drivers/device/Device.hpp>

namespace mag_spi_test
{
namespace
{
constexpr uint32_t kCs = GPIO_PORTC | GPIO_PIN15;
constexpr int kBus = 4;
constexpr uint16_t kSlotType = 0x07;

struct Call {
	Instantiate instantiate;
	const I2CSPIDriverConfig *config;
	I2CSPIDriverBase *result;
};
} // namespace

void initialize()
{
	stm32_spiinitialize();
}

Unit::Unit(const kav::devices::MagPart &part) : chip(part)
{
	EXPECT_EQ(kav::chip::spi_attach(kBus, kCs, &chip), 0);
}

Unit::~Unit()
{
	kav::chip::spi_detach(&chip);
}

std::unique_ptr<I2CSPIDriverBase> start(Instantiate instantiate, const char *name, uint16_t device_type,
					int frequency, int custom1)
{
	const kav::wq_config_t &wq = kav::device_bus_to_wq(device::Device::make_device_id(
					     device::Device::DeviceBusType_SPI, kBus, 0, 0));
	const I2CSPIDriverConfig config{name, device_type, I2CSPIBusOption::SPIInternal, BOARD_SPI_BUS, kBus, 0, frequency,
		0, SPIDEV_MODE3, KAV_SPIDEV_ID(KAV_SPIDEVTYPE_SENSOR, kSlotType), 1, ROTATION_NONE, false, false, custom1, 0,
		nullptr, wq};
	Call call{instantiate, &config, nullptr};
	kav::WorkItemSingleShot item(wq, [](void *arg) {
		Call *c = static_cast<Call *>(arg);
		c->result = c->instantiate(*c->config, 0);
	}, &call);
	item.ScheduleNow();
	// The work item uses call and config on this stack, so the function must not return before it
	// has run; result is valid only after the wait.
	item.wait();
	return std::unique_ptr<I2CSPIDriverBase>(call.result);
}

} // namespace mag_spi_test
