#pragma once
// The board has no SPI slot for an external magnetometer: a test makes its driver on the internal SPI
// bus 4 at the RM3100's slot (chip select PC15), with the simulated unit attached there.

#include <lib/drivers/i2c_spi_buses/i2c_spi_buses.h>
#include <kav_devices/sim_register_mag.h>

#include <memory>

namespace mag_spi_test
{

using Instantiate = I2CSPIDriverBase *(*)(const I2CSPIDriverConfig &config, int runtime_instance);

// Once per test program: the SPI buses.
void initialize();

// The unit at the slot (detached when it goes).
struct Unit {
	explicit Unit(const kav::devices::MagPart &part);
	~Unit();
	kav::devices::SimRegisterMag chip;
};

// The driver made by instantiate for the slot, on the bus's work queue as the start command makes it
// (custom1 as a command's option sets it); null when it found no chip.
std::unique_ptr<I2CSPIDriverBase> start(Instantiate instantiate, const char *name, uint16_t device_type,
					int frequency, int custom1 = 0);

} // namespace mag_spi_test
