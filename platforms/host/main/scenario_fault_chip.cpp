#include "scenario_fault_chip.h"

#include <world/scenario.h>
#include <world/world.h>

#include <cerrno>
#include <cstring>
#include <new>

void ScenarioFaultChip::transfer(const kav::chip::SpiSettings &settings, const uint8_t *tx, uint8_t *rx, size_t len)
{
	const kav::world::World &world = kav::world::World::instance();

	if (world.any_sensor_fault() && world.fault_active(kav::world::FaultKind::Sensor, _name.c_str())) {
		memset(rx, 0xff, len);
		return;
	}

	_chip->transfer(settings, tx, rx, len);
}

int spi_attach_named(int bus, uint32_t cs_pin, const char *name, kav::chip::SpiDevice *chip)
{
	if (chip == nullptr) {
		return -ENOMEM;
	}

	auto *faultable = new (std::nothrow) ScenarioFaultChip(name, chip);
	return faultable != nullptr ? kav::chip::spi_attach(bus, cs_pin, faultable) : -ENOMEM;
}
