#pragma once
// Base of the I2C device drivers: opens the bus master, checks the bus clock, probes, and runs
// write-then-read transfers with retries and bus resets.

#include <chip/i2c.h>
#include <lib/drivers/i2c_spi_buses/i2c_spi_driver_config.h>

#include "CDev.hpp"

namespace device
{

class I2C : public CDev
{
public:
	I2C(uint8_t device_type, const char *name, int bus, uint16_t address, uint32_t frequency);
	explicit I2C(const I2CSPIDriverConfig &config);
	~I2C() override;

	int init() override;
	bool external() const override;

	// Clock of each bus 1..4 in Hz.
	static uint32_t bus_clock(int bus) { return bus >= 1 && bus <= 4 ? _bus_clocks[bus - 1] : 0; }

protected:
	virtual int probe() { return 0; }

	// Writes send (when send_len > 0), then reads recv (when recv_len > 0) with a repeated start, at
	// the device's current address; up to 1 + _retries attempts. 0, -EINVAL, or -1.
	int transfer(const uint8_t *send, unsigned send_len, uint8_t *recv, unsigned recv_len);

	uint8_t _retries{0};
	uint32_t _frequency{0};
	struct i2c_master_s *_dev{nullptr};

	static uint32_t _bus_clocks[4];
};

} // namespace device
