#pragma once
// A chip of the board that a scenario can break by name ("at T fault sensor NAME"): while the fault
// is active the chip no longer drives MISO (the master reads 0xff) and hears nothing; it answers
// again after "recover sensor NAME".

#include <kav_chip/spi_model.h>

#include <string>

class ScenarioFaultChip : public kav::chip::SpiDevice
{
public:
	ScenarioFaultChip(const char *name, kav::chip::SpiDevice *chip) : _name(name), _chip(chip) {}

	void select(bool active) override { _chip->select(active); }
	void transfer(const kav::chip::SpiSettings &settings, const uint8_t *tx, uint8_t *rx, size_t len) override;

private:
	const std::string _name;
	kav::chip::SpiDevice *const _chip;
};

// Attaches the chip behind its scenario fault; 0 or a negative errno.
int spi_attach_named(int bus, uint32_t cs_pin, const char *name, kav::chip::SpiDevice *chip);
