#pragma once
// Base of the SPI device drivers: opens the bus, probes, and runs full-duplex transfers under chip
// select with the bus settings of the device and the chosen bus locking.

#include <chip/spi.h>
#include <lib/drivers/i2c_spi_buses/i2c_spi_driver_config.h>

#include "CDev.hpp"

namespace device
{

class SPI : public CDev
{
public:
	enum LockMode {
		LOCK_PREEMPTION = 0,   // interrupts masked around the transfer
		LOCK_THREADS = 1,      // the bus lock of the SPI driver
		LOCK_NONE = 2,
	};

	SPI(uint8_t device_type, const char *name, int bus, uint32_t device, enum spi_mode_e mode, uint32_t frequency);
	explicit SPI(const I2CSPIDriverConfig &config);
	~SPI() override = default;

	int init() override;
	bool external() const override;

protected:
	virtual int probe() { return 0; }

	// len bytes full duplex; send null clocks out zeros, recv null discards. 0, -EINVAL, or -ENODEV
	// before init().
	int transfer(const uint8_t *send, uint8_t *recv, unsigned len);

	void set_frequency(uint32_t frequency) { _frequency = frequency; }
	uint32_t get_frequency() const { return _frequency; }
	void set_lockmode(LockMode mode) { _locking_mode = mode; }

	uint32_t _device{0};
	enum spi_mode_e _mode {SPIDEV_MODE0};
	uint32_t _frequency{0};
	struct spi_dev_s *_dev{nullptr};
	LockMode _locking_mode{LOCK_NONE};

private:
	void exchange(const uint8_t *send, uint8_t *recv, unsigned len);
};

} // namespace device
