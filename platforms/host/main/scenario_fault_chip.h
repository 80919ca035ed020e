#pragma once
// A chip of the board that a scenario can break by name ("at T fault sensor NAME"): while the fault
// is active the chip no longer drives MISO (the master reads 0xff) and hears nothing; it answers
// again after "recover sensor NAME".

#include <kav_chip/spi_model.h>
#include <world/scenario.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

// Whether a scenario's fault of the sensor with the name is active now.
bool scenario_sensor_faulty(const std::string &name);

// Of a chip of its own type, whose functions it calls directly (not through the chip's table: the bus
// already called this one through its own).
template <typename Chip>
class ScenarioFaultChip final : public kav::chip::SpiDevice
{
public:
	ScenarioFaultChip(const char *name, Chip *chip) : _name(name), _chip(chip) {}

	void select(bool active) override { _chip->Chip::select(active); }

	void transfer(const kav::chip::SpiSettings &settings, const uint8_t *tx, uint8_t *rx, size_t len) override
	{
		if (scenario_sensor_faulty(_name)) {
			std::memset(rx, 0xff, len);
			return;
		}

		_chip->Chip::transfer(settings, tx, rx, len);
	}

private:
	const std::string _name;
	Chip *const _chip;
};

// Attaches the chip behind its scenario fault; 0 or a negative errno.
template <typename Chip>
int spi_attach_named(int bus, uint32_t cs_pin, const char *name, Chip *chip)
{
	if (chip == nullptr) {
		return -ENOMEM;
	}

	if (!kav::world::scenario_sensor_known(name)) {
		return -EINVAL;   // a scenario could not name it
	}

	auto *faultable = new (std::nothrow) ScenarioFaultChip<Chip>(name, chip);
	return faultable != nullptr ? kav::chip::spi_attach(bus, cs_pin, faultable) : -ENOMEM;
}
